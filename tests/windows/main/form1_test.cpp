/*
 * Tests the main window against the base fixture's fake sound server. Every device command passes
 * through a hook that stores it in sent and then forwards it, and scripted dialogs answer the
 * window's boxes. Tests drive buttons and call Timer2_Timer, which runs the programmed stop and
 * refreshes the source line, and Timer3_Timer, the meter tick. They check the commands sent, the
 * recording cycle's state, the files written and the texts shown. Later tests cover takes that
 * must not be lost, ending with nobody to ask, the save thread, meters, notices and silence rules.
 */
#include "BoxTexts.h"
#include "FakeServerWindowTest.h"
#include "ScriptedDialogs.h"
#include "app/Clock.h"
#include "app/RecorderState.h"
#include "app/TerminationSignals.h"
#include "engine/modWave.h"
#include "platform/mci/Mci.h"
#include "platform/mci/SoundSplit.h"
#include "platform/mci/Spool.h"
#include "recorder/Recorder.h"
#include "settings/SettingsStore.h"
#include "windows/help/Form3.h"
#include "windows/main/Form1.h"
#include "windows/main/LevelMeter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// True when any string starts with prefix; rfind from position 0 can only match at the start.
bool contains(const std::vector<std::string>& list, const std::string& prefix) {
    for (const auto& s : list)
        if (s.rfind(prefix, 0) == 0)
            return true;
    return false;
}

using State = RecordingCycle::State;

// Fixture of the window tests. load() makes the window, so a setting a case needs is written
// before it.
class Form1Test : public FakeServerWindowTest {
protected:
    void SetUp() override {
        FakeServerWindowTest::SetUp();
        // Every command is stored before it reaches the server, from whichever thread sends it.
        modWave::setMciSender([this](std::string_view command, char* reply, int capacity) {
            {
                // A save sends from a thread of its own.
                const std::lock_guard lock(sentMutex);
                sent.emplace_back(command);
            }
            // onCommand runs after the lock is released, so a hook that blocks the save thread
            // does not keep the window thread out of sent.
            if (onCommand)
                onCommand(std::string(command));
            // The command still reaches the fake server; the hook only watches.
            return mci::mciSendString(command, reply, capacity);
        });
    }

    void TearDown() override {
        // The window goes first, while the hook and the base fixture's server still exist, so
        // whatever it sends while ending is stored and answered.
        form.reset();
        // The hook captures this fixture and must not outlive it.
        modWave::setMciSender({});
        FakeServerWindowTest::TearDown();
        // A test that ended the program leaves the dialogs marked as ended; this clears that for
        // the next test.
        setDialogsEnded(false);
        // No take of this test is offered to the next.
        mci::Spool::takeAbandoned();
    }

    // random is the draw the window gets at start-up; the default 0.5 opens no home page, as
    // HomePageOnlyOnADrawOfSeven shows.
    void load(double random = 0.5) {
        // The second service records each URL the window opens. The third records each folder and
        // reports fileManager as whether it opened.
        form = std::make_unique<Form1>(Form1::Services{[random] { return random; },
                                                       [this](const QUrl& url) { opened << url; },
                                                       [this](const QUrl& url) {
                                                           foldersOpened << url;
                                                           return fileManager;
                                                       }});
        form->Form_Load();
        // Start-up commands and boxes are dropped, so a test sees only what its own steps caused.
        sent.clear();
        boxes.clear();
    }

    QSlider* slider() { return form->findChild<QSlider*>("Slider1"); }

    // advance(2) makes the take's stop time two seconds after its start: from 2:07:09 to 2:07:11
    // PM in the names the save tests expect. seconds sets only how much audio is delivered.
    void startAndStop(double seconds = 1.0) {
        click("PushButton3");
        record(seconds);
        advance(2);
        click("PushButton3");
    }

    // Reaches `state` the way a user does.
    void enter(State state) {
        load();
        if (state == State::Ready)
            return;
        // Stopped, Finished, Playing and FinishedPlaying all begin with a one-second take, started
        // and stopped.
        click("PushButton3");
        if (state == State::Recording)
            return;
        record(1);
        click("PushButton3");
        // A tick one second after the stop runs the programmed stop. Its box, a reminder or a save
        // message, is then cleared.
        if (state == State::Finished || state == State::FinishedPlaying) {
            advance(1);
            form->Timer2_Timer();
            boxes.clear();
        }
        // Play from Stopped gives Playing; Play from Finished gives FinishedPlaying.
        if (state == State::Playing || state == State::FinishedPlaying)
            click("PushButton4");
    }

    // Files with the automatic save's name, in the test folder only.
    QStringList recordFiles() const {
        return QDir(dir.path()).entryList({"Record_from_*"}, QDir::Files);
    }

    // Guards sent, which the window thread and a save thread both append to.
    std::mutex sentMutex;
    std::vector<std::string> sent;
    // Called for each command after it is stored, on whichever thread sent it; a hook here may
    // block that thread.
    std::function<void(const std::string&)> onCommand;
    QList<QUrl> opened;
    QList<QUrl> foldersOpened;
    bool fileManager = true; // whether a folder opens
};

TEST_F(Form1Test, StartUpWithEmptyStoreAndExit) {
    // Kept because the loop below moves clock.
    const QDateTime startedUp = clock;
    form = std::make_unique<Form1>(Form1::Services{[] { return 0.5; }, {}});
    form->Form_Load();
    // With no stored settings the first-run format is 11025 Hz mono 16 bit: alignment 2, and 11025
    // × 2 = 22050 bytes per second.
    EXPECT_EQ(sent,
              (std::vector<std::string>{
                  "close all", "open new type waveaudio alias capture", "seek capture to start",
                  "set capture alignment 2 bitspersample 16 samplespersec 11025 channels 1 "
                  "bytespersec 22050",
                  "set capture input monitor"}));
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_EQ(RecorderState.Rate, 11025);
    EXPECT_EQ(RecorderState.Channels, 1);
    EXPECT_EQ(RecorderState.Resolution, 16);
    EXPECT_EQ(RecorderState.WaveFileName, dir.filePath("record.wav")) << "home, with no Music";
    EXPECT_TRUE(RecorderState.WaveAutomaticSave);
    EXPECT_EQ(form->cycle().state(), State::Ready);
    EXPECT_FALSE(RecorderState.RenamePending);
    EXPECT_TRUE(form->readyToRecord());
    EXPECT_FALSE(form->stopAllowed() || form->playAllowed() || form->saveAllowed());
    EXPECT_EQ(form->windowTitle(), "Echotrap");
    EXPECT_TRUE(form->timer().isActive());
    // The status timer runs every 200 ms from start-up.
    EXPECT_EQ(form->timer().interval(), 200);

    // The times set at start-up start and stop nothing while nothing was recorded:
    // an idle window past both stays ready, records nothing and writes nothing.
    for (const int minutes : {14, 16, 29, 31, 24 * 60}) {
        SCOPED_TRACE(minutes);
        // 14 and 16 minutes fall either side of the start time that load() sets fifteen minutes
        // ahead, which StartUpHealsAStoredFormatItCannotUse reads from startedAt(). A day later is
        // past every such time.
        clock = startedUp.addSecs(minutes * 60);
        form->Timer2_Timer();
        EXPECT_EQ(form->cycle().state(), State::Ready);
        EXPECT_FALSE(server->capturing());
        EXPECT_TRUE(form->readyToRecord());
        EXPECT_FALSE(
            form->findChild<QLabel*>("StatisticsLabel")->text().contains("Programmed recording"));
    }
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_TRUE(recordFiles().isEmpty());

    form->close();
    // Closing releases the device last and writes the format and file settings back.
    EXPECT_EQ(sent.back(), "close capture");
    EXPECT_EQ(ReadSetting("Rate", "x"), "11025");
    EXPECT_EQ(ReadSetting("Channels", "x"), "1");
    EXPECT_EQ(ReadSetting("Resolution", "x"), "16");
    EXPECT_EQ(ReadSetting("WaveFileName", "x"), dir.filePath("record.wav"));
    EXPECT_EQ(ReadSetting("WaveAutomaticSave", "x"), "True");
}

// The choice of what is recorded reaches the device, and a line of its own names
// what is recorded, idle and recording, and follows the server's name for it.
TEST_F(Form1Test, SourceChoiceReachesTheDeviceAndItsNameIsShown) {
    using mci::CaptureSource;
    const struct {
        bool defaultInput;
        CaptureSource recorded;
        const char* shown;
    } cases[] = {
        {false, CaptureSource::OutputMonitor, "Source: Monitor of Fake Output"},
        {true, CaptureSource::DefaultInput, "Source: Fake Input"},
    };
    // Each case records with one source and renames that source on the server; the label follows
    // the new name at the next tick.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        WriteSetting("RecordDefaultInput", c.defaultInput ? "True" : "False");
        load();
        QLabel* source = form->findChild<QLabel*>("SourceLabel");
        ASSERT_NE(source, nullptr);
        form->Timer2_Timer();
        EXPECT_EQ(source->text(), c.shown);
        click("PushButton3");
        EXPECT_EQ(server->captureSource(), c.recorded);
        form->Timer2_Timer();
        EXPECT_EQ(source->text(), c.shown);
        server->setSourceDescription(c.recorded, "Headphones");
        form->Timer2_Timer();
        EXPECT_EQ(source->text(), "Source: Headphones");
        // c.shown + 8 skips the eight characters of 'Source: ', so 'Source: Fake Input' puts back
        // the description Fake Input before the take stops.
        server->setSourceDescription(c.recorded, c.shown + 8);
        click("PushButton3");
        // The window is dropped so the next case loads with its own setting.
        form.reset();
    }
    // No server, nothing to name.
    server->setAvailable(false);
    load();
    form->Timer2_Timer();
    EXPECT_EQ(form->findChild<QLabel*>("SourceLabel")->text(), "");
}

// A call: the meter shows each side, and a microphone that gives only silence while
// the computer plays is named, until it is heard; a notice says where it went.
TEST_F(Form1Test, ACallShowsBothSidesAndNamesASilentMicrophone) {
    // RecordCall chooses the call source, which the meter shows as two bars.
    WriteSetting("RecordCall", "True");
    load();
    auto* notice = form->findChild<QLabel*>("SignalNotice");
    auto* meter = form->findChild<LevelMeter*>("LevelMeter1");
    ASSERT_NE(notice, nullptr);
    ASSERT_NE(meter, nullptr);
    click("PushButton3");
    EXPECT_EQ(server->captureSource(), mci::CaptureSource::Call);
    EXPECT_EQ(meter->channels(), 2);
    int seconds = 0;
    // Each simulated second, one side has sound and the microphone side has none. The notice must
    // come after five or six such seconds; the cap of ten only ends a loop that never sees it.
    while (notice->isHidden() && seconds < 10) {
        advance(1);
        ++seconds;
        record(1);
        // The first value reaches bar 0 and the second bar 1, as the meter checks below show.
        server->sides(0.5f, 0.0f);
        form->Timer3_Timer();
    }
    EXPECT_GE(seconds, 5);
    EXPECT_LE(seconds, 6);
    EXPECT_EQ(notice->text(), "The microphone is silent: is it muted?");
    EXPECT_GT(meter->barPixels(0), 0);
    EXPECT_EQ(meter->barPixels(1), 0);

    advance(1);
    record(0.1);
    // A quarter on the microphone side is enough to hide the notice.
    server->sides(0.5f, 0.25f);
    form->Timer3_Timer();
    EXPECT_TRUE(notice->isHidden()) << "gone when the microphone is heard";
    EXPECT_GT(meter->barPixels(1), 0);

    // A microphone that goes away mid-call is told in the output notice while the take goes on.
    server->microphoneGone("Headset Microphone");
    record(0.1);
    form->Timer3_Timer();
    EXPECT_TRUE(form->findChild<QLabel*>("OutputNotice")
                    ->text()
                    .contains("The microphone Headset Microphone went away"))
        << form->findChild<QLabel*>("OutputNotice")->text().toStdString();
    EXPECT_TRUE(boxes.shown.isEmpty()) << "nothing stops the recording";
    click("PushButton3");
    EXPECT_EQ(meter->channels(), 1) << "a take of one channel shows one bar again";
}

// One program: its name and how many of its streams are recorded; while it plays
// nothing a notice says so instead of the silence warning, and when it quits the
// recording goes on without a box.
TEST_F(Form1Test, OneProgramShowsItsStreamsAndWaitsForIt) {
    // A stored program name and binary choose one program as the source.
    WriteSetting("RecordProgramName", "Alpha");
    WriteSetting("RecordProgramBinary", "pacat");
    load();
    QLabel* source = form->findChild<QLabel*>("SourceLabel");
    form->Timer2_Timer();
    EXPECT_EQ(source->text(), "Source: Alpha");
    click("PushButton3");
    EXPECT_EQ(server->capturedProgram(), "Alpha");
    // Looked up afresh each time, since shows() allows for the notice not existing.
    auto notice = [&] { return form->findChild<QLabel*>("ProgramNotice"); };
    auto shows = [&](const char* prefix) {
        return notice() != nullptr && notice()->isVisibleTo(form.get()) &&
               notice()->text().startsWith(prefix);
    };
    form->Timer2_Timer();
    EXPECT_EQ(source->text(), "Source: Alpha");
    EXPECT_TRUE(shows("Waiting for Alpha: it plays nothing now"));
    // Silence for longer than the warning waits: still the waiting notice only.
    for (int i = 0; i < 8; ++i) {
        advance(1);
        form->Timer3_Timer();
    }
    // SignalNotice, the silence warning, stays hidden for the whole eight seconds of waiting.
    EXPECT_FALSE(form->findChild<QLabel*>("SignalNotice")->isVisibleTo(form.get()));

    // Once a stream named alpha from pacat plays, the label shows the name the server gives and
    // the count of streams recorded.
    server->startProgramStream("alpha", "pacat");
    form->Timer2_Timer();
    EXPECT_EQ(source->text(), "Source: alpha (1 stream recorded)");
    EXPECT_FALSE(notice()->isVisibleTo(form.get()));
    server->startProgramStream("alpha", "pacat");
    form->Timer2_Timer();
    EXPECT_EQ(source->text(), "Source: alpha (2 streams recorded)");

    // When it quits, the label falls back to the stored name, the take keeps running, and no box
    // is shown.
    server->quitProgram("alpha");
    form->Timer2_Timer();
    EXPECT_EQ(source->text(), "Source: Alpha");
    EXPECT_TRUE(shows("Alpha has quit. Recording goes on"));
    EXPECT_EQ(button("PushButton3")->text(), "Stop Recording");
    EXPECT_TRUE(boxes.shown.isEmpty());
    // Once the take is stopped, the next tick hides the program notice.
    click("PushButton3");
    form->Timer2_Timer();
    EXPECT_FALSE(notice()->isVisibleTo(form.get()));
}

// The cases expect the home page to open for draws from 0.06 up to, but not including, 0.07, and
// for no other draw. opened counts each URL the window asked to open.
TEST_F(Form1Test, HomePageOnlyOnADrawOfSeven) {
    for (const auto& [random, opens] : std::vector<std::pair<double, bool>>{
             {0.06, true}, {0.0699, true}, {0.05, false}, {0.07, false}, {0.0, false}}) {
        opened.clear();
        load(random);
        EXPECT_EQ(opened.size(), opens ? 1 : 0) << random;
    }
}

// A stored format the program cannot use (it overflowed the format's arithmetic,
// or the device fell back to a format nobody chose): the box names it, and the
// first-run value is used and written back at exit.
TEST_F(Form1Test, StartUpHealsAStoredFormatItCannotUse) {
    // Two channels are usable and kept; a resolution of 20000 is not, so 16 is used. Alignment is
    // then 2 channels × 2 bytes = 4, and 11025 × 4 = 44100 bytes per second.
    WriteSetting("Channels", "2");
    WriteSetting("Resolution", "20000");
    form = std::make_unique<Form1>(Form1::Services{[] { return 0.5; }, {}});
    form->Form_Load();
    // One box names the value, the file, and the value used instead.
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(boxes.shown[0].text.startsWith(
        "Value out of range: Resolution=20000 in " + settingsFilePath() +
        "; 16 is used instead\r\nin Echotrap2021/08/31.Form1.Form_Load at line 132\r\r"))
        << boxes.shown[0].text.toStdString();
    EXPECT_TRUE(contains(sent, "set capture alignment 4 bitspersample 16 samplespersec 11025 "
                               "channels 2 bytespersec 44100"));
    // Start-up also sets the recorder's start time fifteen minutes ahead.
    EXPECT_EQ(form->recorder().startedAt(), clock.addSecs(15 * 60));
    EXPECT_TRUE(form->timer().isActive());
    form->close();
    // The value used replaces the stored one at exit.
    EXPECT_EQ(ReadSetting("Resolution", "x"), "16");
}

TEST_F(Form1Test, UnreadableSettingIsReportedAtItsStepOnly) {
    // Resolution 8 is readable and applied although Channels is not, and a single box reports the
    // unreadable value.
    WriteSetting("Channels", "abc");
    WriteSetting("Resolution", "8");
    form = std::make_unique<Form1>(Form1::Services{[] { return 0.5; }, {}});
    form->Form_Load();
    // The unconverted field keeps its default, which the device accepts.
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(boxes.shown[0].text.contains("Form1.Form_Load at line 130"));
    EXPECT_EQ(RecorderState.Channels, 1);
    EXPECT_EQ(RecorderState.Resolution, 8);
}

// With manual saving every take stays unsaved, so Save acts in each state that holds one.
TEST_F(Form1Test, CommandsAcceptedAndButtonsEnabledInEachState) {
    WriteSetting("WaveAutomaticSave", "False");
    // ready, stop, play and save are what the window's allowed queries must return. The Acts
    // fields say whether a handler does anything, and resetHint whether PushButton3's tooltip
    // points to Reset.
    struct Row {
        State state;
        bool ready, stop, play, save;
        const char* buttonText;
        bool button3Acts, playActs, saveActs;
        bool resetHint;
        const char* playText; // while playing, the Play button stops playing
    };
    const Row rows[] = {
        {State::Ready, true, false, false, false, "Start Recording", true, false, false, false,
         "Play"},
        {State::Recording, false, true, false, false, "Stop Recording", true, false, false, false,
         "Play"},
        {State::Stopped, false, false, true, true, "Start Recording", false, true, true, true,
         "Play"},
        {State::Playing, false, true, false, true, "Start Recording", false, false, true, true,
         "Stop playing"},
        {State::Finished, false, false, true, true, "Start Recording", false, true, true, true,
         "Play"},
        {State::FinishedPlaying, false, true, false, true, "Start Recording", false, false, true,
         true, "Stop playing"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.state));
        enter(row.state);
        ASSERT_EQ(form->cycle().state(), row.state);
        EXPECT_EQ(form->readyToRecord(), row.ready);
        EXPECT_EQ(form->stopAllowed(), row.stop);
        EXPECT_EQ(form->playAllowed(), row.play);
        EXPECT_EQ(form->saveAllowed(), row.save);
        EXPECT_EQ(button("PushButton3")->text(), row.buttonText);
        // A button is enabled exactly where its click does something.
        EXPECT_EQ(button("PushButton3")->isEnabled(), row.button3Acts);
        EXPECT_EQ(button("PushButton4")->text(), row.playText);
        // Play is also enabled while it reads Stop playing, because its click then stops playback.
        EXPECT_EQ(button("PushButton4")->isEnabled(),
                  row.playActs || row.playText == std::string("Stop playing"));
        EXPECT_EQ(button("PushButton6")->isEnabled(), row.saveActs);
        EXPECT_TRUE(button("PushButton2")->isEnabled() && button("PushButton7")->isEnabled());
        // The hint to Reset shows exactly in the states that hold a take.
        EXPECT_EQ(button("PushButton3")->toolTip() == "Reset readies the next recording",
                  row.resetHint);

        // The handlers themselves ignore what they cannot do, whatever calls them.
        sent.clear();
        // Called directly, past a disabled button; any device command sent counts as having acted.
        form->PushButton3_Click();
        EXPECT_EQ(!sent.empty(), row.button3Acts);

        // Back to the same state for the next command.
        enter(row.state);
        sent.clear();
        form->PushButton4_Click();
        // Play acts when it sends a play command.
        EXPECT_EQ(contains(sent, "play capture from"), row.playActs);
        boxes.clear();
        form->PushButton6_Click();
        // Save acts when it opens the save dialog.
        EXPECT_EQ(!boxes.shown.isEmpty(), row.saveActs) << "the save dialog";
    }
}

TEST_F(Form1Test, StartThenStopDrivesTheDeviceAndTheSlider) {
    load();
    click("PushButton3");
    // Start first sends the five start-up commands again, reopening and configuring the device.
    // Encoding then begins into the automatic save name, with start and stop both at the current
    // clock and type 0, and recording follows.
    EXPECT_EQ(
        sent,
        (std::vector<std::string>{
            "close all", "open new type waveaudio alias capture", "seek capture to start",
            "set capture alignment 2 bitspersample 16 samplespersec 11025 channels 1 "
            "bytespersec 22050",
            "set capture input monitor",
            "encode capture \"" +
                dir.filePath(Recorder::automaticSaveName(clock, clock, 0)).toStdString() + '"',
            "record capture", "set capture latency 100"}));
    EXPECT_EQ(form->recorder().startedAt(), clock);
    EXPECT_EQ(button("PushButton3")->text(), "Stop Recording");

    record(12.5);
    advance(13);
    click("PushButton3");
    // sent[8] is the first command after the eight that start sent.
    EXPECT_EQ(sent[8], "stop capture");
    // 12.5 s recorded gives a slider maximum of 12500, so the slider counts milliseconds.
    EXPECT_EQ(slider()->maximum(), 12500);
    EXPECT_EQ(form->recorder().stoppedAt(), clock);
    EXPECT_EQ(form->cycle().state(), State::Stopped);
    EXPECT_EQ(button("PushButton3")->text(), "Start Recording");

    sent.clear();
    click("PushButton3");
    EXPECT_TRUE(sent.empty()) << "a second start needs Reset first";
}

TEST_F(Form1Test, StopOfAnEmptyRecordingGivesSliderMaximumTen) {
    load();
    click("PushButton3");
    click("PushButton3");
    EXPECT_EQ(slider()->maximum(), 10);
}

TEST_F(Form1Test, ResetKeepsTimesAndRenamesAfterReopening) {
    load();
    startAndStop();
    const QDateTime start = form->recorder().startedAt();
    const QDateTime stop = form->recorder().stoppedAt();
    const QString shortName = dir.filePath("short.wav");
    const QString longName = dir.filePath("long name.wav");
    QFile file(shortName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A rename left pending by an earlier save: the short file exists, and the long name is its
    // target.
    RecorderState.RenamePending = true;
    RecorderState.SaveShortName = shortName;
    RecorderState.SaveTargetName = longName;
    bool renamedBeforeConfigure = false;
    // At the moment the device is configured, notes whether the rename has happened yet; the
    // expectation that it has not shows that the rename comes after reopening.
    onCommand = [&](const std::string& command) {
        if (command.rfind("set capture alignment", 0) == 0)
            renamedBeforeConfigure = QFile::exists(longName);
    };

    click("PushButton2");
    EXPECT_FALSE(renamedBeforeConfigure);
    EXPECT_TRUE(QFile::exists(longName));
    EXPECT_FALSE(QFile::exists(shortName));
    EXPECT_FALSE(RecorderState.RenamePending);
    EXPECT_TRUE(RecorderState.SaveShortName.isEmpty());
    EXPECT_EQ(RecorderState.SaveTargetName, longName);
    // Reset keeps the last take's start and stop times.
    EXPECT_EQ(form->recorder().startedAt(), start);
    EXPECT_EQ(form->recorder().stoppedAt(), stop);
    EXPECT_EQ(slider()->maximum(), 10);
    EXPECT_EQ(slider()->value(), 0);
    EXPECT_EQ(form->cycle().state(), State::Ready);
}

// Reset while recording drops the take and readies the button for a new start.
TEST_F(Form1Test, ResetDuringARecordingOffersANewStart) {
    load();
    click("PushButton3");
    click("PushButton2");
    EXPECT_EQ(button("PushButton3")->text(), "Start Recording");
    sent.clear();
    click("PushButton3");
    EXPECT_TRUE(contains(sent, "record capture"));
}

TEST_F(Form1Test, ProgrammedStopSavesOnceAboutASecondAfterTheStop) {
    load();
    startAndStop();
    form->Timer2_Timer();
    EXPECT_TRUE(recordFiles().isEmpty()) << "not within the stop's own second";
    EXPECT_TRUE(boxes.shown.isEmpty());

    // A file of the generated name that this take did not write is kept; the take
    // goes beside it, and the box names the file written.
    const QString taken = "Record_from_1-5-2024_2.07.09_PM_to_1-5-2024_2.07.11_PM.wav";
    // The numbered suffix goes before the ending.
    const QString name = "Record_from_1-5-2024_2.07.09_PM_to_1-5-2024_2.07.11_PM_2.wav";
    QFile old(dir.filePath(taken));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("not a wave");
    old.close();

    // A second after the stop, the tick stops the device, saves, and shows one box.
    advance(1);
    sent.clear();
    form->Timer2_Timer();
    EXPECT_TRUE(contains(sent, "stop capture"));
    EXPECT_EQ(RecorderState.WaveFileName, dir.filePath(name));
    EXPECT_EQ(recordFiles(), (QStringList{taken, name}));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "not a wave");
    QFile saved(dir.filePath(name));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.read(4), "RIFF");
    // One second of 16-bit mono at 11025 Hz: 44 header bytes + 11025 × 2 = 22094.
    EXPECT_EQ(saved.size(), 44 + 11025 * 2);
    EXPECT_EQ(boxes.messageTexts(), QStringList{boxTexts::Saved + dir.filePath(name)});
    EXPECT_TRUE(RecorderState.StatisticsText.endsWith(
        "Programmed recording (automatic save)\r\n\r\n"
        "Start time:  1/5/2024 2:07:09 PM\r\nStop time:  1/5/2024 2:07:11 PM"));
    EXPECT_TRUE(form->playAllowed() && form->saveAllowed());

    // Five seconds later another tick does nothing more, and the mode label reads Stopped.
    advance(5);
    form->Timer2_Timer();
    EXPECT_EQ(boxes.shown.size(), 1) << "runs once per recording";
    EXPECT_EQ(form->findChild<QLabel*>("Label1")->text(), "Stopped");
}

TEST_F(Form1Test, ProgrammedStopWithManualSavingOnlyReminds) {
    WriteSetting("WaveAutomaticSave", "False");
    load();
    startAndStop();
    advance(1);
    form->Timer2_Timer();
    // A second tick shows that the reminder is not repeated.
    form->Timer2_Timer();
    EXPECT_EQ(boxes.messageTexts(), QStringList{boxTexts::Ready});
    EXPECT_TRUE(recordFiles().isEmpty());
    EXPECT_TRUE(RecorderState.StatisticsText.contains("Programmed recording (manual save)\r\n"));
}

TEST_F(Form1Test, FailedAutomaticSaveNeverClaimsSuccess) {
    // A bare name saves into the current folder, which went away.
    WriteSetting("WaveFileName", "record.wav");
    load();
    startAndStop();
    QDir(dir.path()).mkdir("gone");
    // The current folder is made and then deleted, so a bare file name has nowhere to go.
    QDir::setCurrent(dir.filePath("gone"));
    QDir(dir.filePath("gone")).removeRecursively();
    advance(1);
    form->Timer2_Timer();
    const QStringList texts = boxes.messageTexts();
    ASSERT_EQ(texts.size(), 1);
    // The failure box begins with the save-failed text and the generated name.
    EXPECT_TRUE(texts[0].startsWith(boxTexts::SaveFailed + "Record_from_"));
}

TEST_F(Form1Test, PlayJustBeforeTheProgrammedStopIsEndedByIt) {
    load();
    // A two-second take to play from.
    startAndStop(2.0);
    click("PushButton4");
    EXPECT_FALSE(form->playAllowed());
    server->play(11024); // half a second of 16-bit mono
    ASSERT_TRUE(server->playing());
    advance(1);
    sent.clear();
    // The programmed stop a second later ends the playback, and the take becomes playable again.
    form->Timer2_Timer();
    EXPECT_TRUE(contains(sent, "stop capture"));
    EXPECT_TRUE(form->playAllowed());
    EXPECT_FALSE(server->playing());
    EXPECT_EQ(slider()->maximum(), 500) << "the position where playback stopped";
}

TEST_F(Form1Test, PlayAgainOnceAPlaybackHasEnded) {
    WriteSetting("WaveAutomaticSave", "False");
    load();
    startAndStop(0.5);
    advance(1);
    form->Timer2_Timer(); // programmed stop done
    click("PushButton4");
    EXPECT_FALSE(form->playAllowed());
    server->play(1 << 20); // plays to the end
    // The tick after playback reached its end sees it over and allows Play again.
    form->Timer2_Timer();
    EXPECT_TRUE(form->playAllowed());
    EXPECT_FALSE(form->stopAllowed());
    sent.clear();
    click("PushButton4");
    // A new play starts from the beginning.
    EXPECT_TRUE(contains(sent, "play capture from 0"));
}

TEST_F(Form1Test, SaveProposesANameAndTheLastTypeAndWritesTheChosenFile) {
    load();
    startAndStop();
    QDir(dir.path()).mkdir("takes");
    struct Case {
        QString chosen;
        std::optional<int> filter; // none keeps the type proposed
        int proposed;              // the type the dialog shows first
        QString saved;
        QByteArray magic; // the saved file's first bytes
    };
    // The chosen type's extension is added when the name has none of its own; the
    // name's own extension wins. The next dialog proposes the type last saved.
    const Case cases[] = {
        {"takes/first take.wav", std::nullopt, 0, "takes/first take.wav", "RIFF"},
        {"takes/LOUD.WAV", 1, 0, "takes/LOUD.WAV", "RIFF"},
        {"takes/Record_from_31.08.2021_15-04-05", 1, 0,
         "takes/Record_from_31.08.2021_15-04-05.flac", "fLaC"},
        {"takes/notes.txt", std::nullopt, 1, "takes/notes.txt.flac", "fLaC"},
        {"takes/song.ogg", 4, 1, "takes/song.ogg", "OggS"},
        {"takes/voice", std::nullopt, 2, "takes/voice.ogg", "OggS"},
        {"takes/talk", 3, 2, "takes/talk.opus", "OggS"},
        {"takes/tune", 4, 3, "takes/tune.mp3", "\xff"},
    };
    // Two rows traced. notes.txt, with no filter chosen, keeps the FLAC type proposed after the
    // row before; .txt is not a FLAC ending, so .flac is added. song.ogg is saved as Ogg although
    // MP3 was chosen, and the next dialog proposes Ogg, index 2. So the type proposed is the type
    // saved, not the filter last chosen.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.toStdString());
        boxes.clear();
        // saveAnswers gives the path chosen in the dialog; saveFilterAnswers, when set, gives the
        // filter chosen there.
        boxes.saveAnswers.push_back(dir.filePath(c.chosen));
        if (c.filter)
            boxes.saveFilterAnswers.push_back(*c.filter);
        click("PushButton6");
        ASSERT_EQ(boxes.shown.size(), 1);
        EXPECT_EQ(boxes.shown[0].kind, ScriptedDialogs::Kind::SaveFile);
        // The automatic save's own name, without its ending.
        EXPECT_EQ(boxes.shown[0].text, "Record_from_1-5-2024_2.07.09_PM_to_1-5-2024_2.07.11_PM");
        EXPECT_EQ(boxes.shown[0].filter, "WAV file (*.wav)|*.wav|FLAC file (*.flac)|*.flac|"
                                         "Ogg Vorbis file (*.ogg *.oga)|*.ogg *.oga|"
                                         "Opus file (*.opus)|*.opus|MP3 file (*.mp3)|*.mp3");
        EXPECT_EQ(boxes.shown[0].filterIndex, c.proposed);
        EXPECT_EQ(boxes.shown[0].buttons, Dialogs::Buttons::OkCancel) << "asks before replacing";
        QFile saved(dir.filePath(c.saved));
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_TRUE(saved.read(4).startsWith(c.magic));
    }
    // The folder of the last save becomes the current directory.
    EXPECT_EQ(QDir::current().canonicalPath(), QDir(dir.filePath("takes")).canonicalPath());
    // The last type saved, MP3, is stored for the next dialog.
    EXPECT_EQ(ReadSetting("SaveDialogType", "x"), "MP3");

    // Cancel writes nothing.
    sent.clear();
    // No save answer is queued this time.
    click("PushButton6");
    EXPECT_FALSE(contains(sent, "save capture"));
    // Still only the eight files of the rows.
    EXPECT_EQ(QDir(dir.filePath("takes")).entryList(QDir::Files).size(), 8);
}

TEST_F(Form1Test, AutomaticSaveNameEndsInTheChosenType) {
    // Stored types are matched whatever their case; an unknown type falls back to .wav.
    const std::pair<QString, QString> storedAndExtension[] = {
        {"FLAC", ".flac"}, {"mp3", ".mp3"}, {"nonsense", ".wav"}};
    for (const auto& [stored, extension] : storedAndExtension) {
        SCOPED_TRACE(stored.toStdString());
        WriteSetting("AutomaticSaveType", stored);
        // Files of the previous case are removed, so the name gets no numbered suffix.
        for (const QString& file : recordFiles())
            QFile::remove(dir.filePath(file));
        // A fixed clock gives every case the same stem.
        clock = QDateTime(QDate(2024, 1, 5), QTime(14, 7, 9));
        load();
        startAndStop();
        advance(1);
        form->Timer2_Timer();
        const QString name = "Record_from_1-5-2024_2.07.09_PM_to_1-5-2024_2.07.11_PM" + extension;
        EXPECT_EQ(RecorderState.WaveFileName, dir.filePath(name));
        EXPECT_EQ(recordFiles(), QStringList{name});
        EXPECT_EQ(boxes.messageTexts(), QStringList{boxTexts::Saved + dir.filePath(name)});
        form.reset();
    }
}

TEST(Form1Names, GeneratedAndProposedNamesInTwoLocales) {
    const QDateTime usStart(QDate(2024, 1, 5), QTime(14, 7, 9));
    const QDateTime usStop(QDate(2024, 1, 5), QTime(14, 9, 30));
    const QDateTime deStart(QDate(2021, 8, 31), QTime(15, 4, 5));
    const QDateTime deStop(QDate(2021, 8, 31), QTime(15, 19, 5));
    // Names follow the default locale: the US date is month-day-year with a 12-hour time, the
    // German one day.month.year with a 24-hour time. The automatic name separates time parts with
    // dots and has a type ending; the proposed name uses dashes and has no ending.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(Recorder::automaticSaveName(usStart, usStop, 0),
              "Record_from_1-5-2024_2.07.09_PM_to_1-5-2024_2.09.30_PM.wav");
    EXPECT_EQ(Recorder::automaticSaveName(usStart, usStop, 3),
              "Record_from_1-5-2024_2.07.09_PM_to_1-5-2024_2.09.30_PM.opus");
    EXPECT_EQ(Recorder::proposedSaveName(usStart, usStop),
              "Record_from_1-5-2024_2-07-09_PM_to_1-5-2024_2-09-30_PM");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(Recorder::automaticSaveName(deStart, deStop, 0),
              "Record_from_31.08.2021_15.04.05_to_31.08.2021_15.19.05.wav");
    EXPECT_EQ(Recorder::proposedSaveName(deStart, deStop),
              "Record_from_31.08.2021_15-04-05_to_31.08.2021_15-19-05");
    // The default locale is process-wide, so C is put back for later tests.
    QLocale::setDefault(QLocale::c());
}

TEST_F(Form1Test, SettingsCancelledKeepsTheRecording) {
    WriteSetting("WaveAutomaticSave", "False");
    enter(State::Finished);
    boxes.messageAnswers.push_back(Dialogs::Answer::Cancel);
    sent.clear();
    // From Finished with an unsaved take, Settings asks; Cancel keeps the take and sends no reopen
    // command.
    click("PushButton7");
    EXPECT_EQ(boxes.messageTexts().size(), 1);
    EXPECT_TRUE(form->playAllowed() && form->saveAllowed());
    EXPECT_FALSE(contains(sent, "open new type waveaudio"));
}

// Settings re-opens the device: a take that would be lost is asked about as Reset
// does; with nothing to lose the plain warning stays. After a discard the window
// says what the device now holds, while the settings window is open.
TEST_F(Form1Test, SettingsAsksBeforeATakeIsLost) {
    const QString lost = "If you continue your data will be lost!";
    struct Case {
        const char* name;
        State state;
        bool automatic;
        Dialogs::Answer answer;
        std::optional<QString> saveAs;
        QString box; // empty: the question about the take
        bool opens;
    };
    const Case cases[] = {
        {"recording, cancelled", State::Recording, true, Dialogs::Answer::Cancel, {}, {}, false},
        {"recording, discarded", State::Recording, true, Dialogs::Answer::Discard, {}, {}, true},
        {"recording, saved", State::Recording, true, Dialogs::Answer::Save, "kept.wav", {}, true},
        {"stopped, not saved, discarded",
         State::Stopped,
         false,
         Dialogs::Answer::Discard,
         {},
         {},
         true},
        {"saved automatically", State::Finished, true, Dialogs::Answer::Ok, {}, lost, true},
        {"nothing recorded", State::Ready, true, Dialogs::Answer::Ok, {}, lost, true},
        {"nothing recorded, cancelled",
         State::Ready,
         true,
         Dialogs::Answer::Cancel,
         {},
         lost,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSetting("WaveAutomaticSave", c.automatic ? "True" : "False");
        enter(c.state);
        if (c.state == State::Recording) {
            // 29.5 s recorded and one tick make the box give a length of 0:00:29.
            record(29.5);
            form->Timer2_Timer();
            ASSERT_EQ(form->findChild<QLabel*>("Label1")->text(), "Recording");
        }
        boxes.clear();
        boxes.messageAnswers = {c.answer};
        if (c.saveAs)
            boxes.saveAnswers.push_back(dir.filePath(*c.saveAs));
        bool opened = false;
        QString mode, statistics;
        // A save runs events too: wait for the settings window itself.
        QTimer watch;
        // Polls every 5 ms for a modal window. When one is up, it notes the mode and statistics
        // lines, then closes the window so click() can return.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                opened = true;
                mode = form->findChild<QLabel*>("Label1")->text();
                statistics = form->findChild<QLabel*>("StatisticsLabel")->text();
                modal->close();
            }
        });
        watch.start(5);
        click("PushButton7");
        watch.stop();
        const QStringList texts = boxes.messageTexts();
        ASSERT_GE(texts.size(), 1);
        // A running take gets a box saying that Save and Discard stop it; a stopped take gets the
        // shorter question.
        if (c.box.isEmpty() && c.state == State::Recording) {
            // Save and Discard stop the recording: the box says so.
            EXPECT_EQ(texts[0], "The recording of 0:00:29 has not been saved.\r\n"
                                "Save: Stop and save the recording of 0:00:29, then open "
                                "Settings.\r\n"
                                "Discard: Stop and discard it, then open Settings.\r\n"
                                "Cancel: Go on recording.");
            EXPECT_EQ(boxes.shown[0].buttons, Dialogs::Buttons::SaveDiscardCancel);
        } else if (c.box.isEmpty()) {
            EXPECT_EQ(texts[0], "The recording of 0:00:01 has not been saved.\r\n"
                                "Save it before opening the settings?");
            EXPECT_EQ(boxes.shown[0].buttons, Dialogs::Buttons::SaveDiscardCancel);
        } else {
            EXPECT_EQ(texts[0], c.box);
            EXPECT_EQ(boxes.shown[0].buttons, Dialogs::Buttons::OkCancel);
        }
        EXPECT_EQ(opened, c.opens);
        // Opened: while the settings window was up, the mode read Stopped with an empty take, and
        // afterwards the window is ready.
        if (c.opens) {
            EXPECT_TRUE(form->readyToRecord());
            EXPECT_EQ(mode, "Stopped");
            EXPECT_TRUE(statistics.startsWith("Length recording  0 s")) << statistics.toStdString();
            EXPECT_EQ(button("PushButton3")->text(), "Start Recording");
        } else {
            // Not opened: the state is as before.
            EXPECT_EQ(form->stopAllowed(), c.state == State::Recording);
            EXPECT_EQ(form->playAllowed(), c.state != State::Recording && c.state != State::Ready);
        }
        if (c.saveAs) {
            EXPECT_EQ(texts.size(), 1) << "saved without a further box";
            EXPECT_TRUE(QFile::exists(dir.filePath(*c.saveAs)));
            QFile::remove(dir.filePath(*c.saveAs));
        }
        // Each case builds its own window and removes any automatic saves.
        form.reset();
        for (const QString& file : recordFiles())
            QFile::remove(dir.filePath(file));
    }
}

TEST_F(Form1Test, SettingsConfirmedReopensBeforeTheWindowShows) {
    load();
    click("PushButton3");
    bool reopenedBeforeWindow = false;
    // The zero-delay timer fires when events are next processed, here inside the settings window's
    // own loop. By then the device must already have been reopened.
    QTimer::singleShot(0, [&] {
        reopenedBeforeWindow = contains(sent, "open new type waveaudio");
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    sent.clear();
    boxes.messageAnswers = {Dialogs::Answer::Discard};
    click("PushButton7");
    EXPECT_TRUE(reopenedBeforeWindow);
    EXPECT_TRUE(form->readyToRecord());
    EXPECT_EQ(button("PushButton3")->text(), "Start Recording");
}

TEST_F(Form1Test, HelpTwiceGivesOneWindow) {
    load();
    click("PushButton1");
    click("PushButton1");
    int helpWindows = 0;
    // Counts visible top-level windows titled Help, so a second help window would give 2.
    for (QWidget* w : QApplication::topLevelWidgets())
        helpWindows += w->isVisible() && w->windowTitle() == "Help";
    EXPECT_EQ(helpWindows, 1);
    ASSERT_NE(form->helpWindow(), nullptr);
    EXPECT_TRUE(form->helpWindow()->isVisible());
    EXPECT_TRUE(form->helpWindow()->isWindow());
}

// Takes the program must not lose: offered after a crash, asked about before
// closing or Reset, kept or saved when the session ends the program.

// A recorder that stopped a take of `seconds` and died before saving it.
void leaveTakeOfADeadRecorder(mci::FakeSoundServer& server, double seconds) {
    // The child records seconds × 11025 samples through an alias of its own, stops, and kills
    // itself before any cleanup can run. The parent waits for it, so the take is left behind when
    // the window starts.
    const pid_t pid = fork();
    // Only the child runs this block; SIGKILL means it never returns to the test.
    if (pid == 0) {
        mci::mciSendString("open new type waveaudio alias dying", nullptr, 0);
        mci::mciSendString("record dying", nullptr, 0);
        server.capture(size_t(11025 * seconds));
        mci::mciSendString("stop dying", nullptr, 0);
        ::raise(SIGKILL);
    }
    // fork() returns -1 on failure, which fails here.
    ASSERT_GT(pid, 0);
    waitpid(pid, nullptr, 0);
}

TEST_F(Form1Test, TakeOfARecorderThatDiedIsOfferedAtStart) {
    struct Case {
        Dialogs::Answer answer;
        bool saved;
        bool keptForNextStart;
    };
    const Case cases[] = {
        {Dialogs::Answer::Save, true, false},
        {Dialogs::Answer::Discard, false, false},
        {Dialogs::Answer::Cancel, false, true}, // the program ended with the box open
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.answer));
        // 1.5 s in the dead recorder's take. The child sends no format command, and the box
        // reports it as 8-bit mono at 11025 Hz.
        leaveTakeOfADeadRecorder(*server, 1.5);
        form = std::make_unique<Form1>(Form1::Services{[] { return 0.5; }, {}});
        boxes.clear();
        boxes.messageAnswers = {c.answer};
        // The offer comes during start-up.
        form->Form_Load();
        const QStringList texts = boxes.messageTexts();
        ASSERT_GE(texts.size(), 1);
        // The box offers only Save or Discard; the Cancel row stands for the program ending with
        // the box still open.
        EXPECT_EQ(boxes.shown[0].buttons, Dialogs::Buttons::SaveDiscard);
        for (const char* part : {"Echotrap ended before this recording was saved or discarded.",
                                 "\r\nLength:  0:00:01\r\n",
                                 "\r\nFormat:  Mono - 8 bits - 11025 samples per second\r\n",
                                 "\r\n\r\nSave it as Recovered_from_"})
            EXPECT_TRUE(texts[0].contains(part)) << part << "\n" << texts[0].toStdString();
        const QStringList files = QDir(dir.path()).entryList({"Recovered_from_*.wav"});
        ASSERT_EQ(files.size(), c.saved ? 1 : 0);
        if (c.saved) {
            EXPECT_TRUE(
                texts[0].contains(files[0] + " in " + QDir::toNativeSeparators(dir.path())));
            EXPECT_EQ(texts.value(1), boxTexts::Saved + files[0]);
            EXPECT_EQ(boxes.waitLabels, QStringList{"Saving the recording..."})
                << "saved off the window's thread";
            // 1.5 s of 11025 Hz mono 8-bit, odd, padded to even.
            EXPECT_EQ(QFileInfo(dir.filePath(files[0])).size(), 44 + 16537 + 1);
            QFile::remove(dir.filePath(files[0]));
        } else {
            EXPECT_EQ(texts.size(), 1);
        }
        form.reset();
        // takeAbandoned() hands over what is still kept and leaves nothing for the next case; one
        // take remains only when the box got no answer.
        EXPECT_EQ(mci::Spool::takeAbandoned().size(), c.keptForNextStart ? 1u : 0u);
    }
}

TEST_F(Form1Test, ClosingWithATakeNotSavedAsks) {
    struct Case {
        const char* name;
        State state;
        bool automatic;
        std::deque<Dialogs::Answer> answers;
        std::optional<QString> saveAs;
        bool asked;
        bool closes;
    };
    const Case cases[] = {
        {"recording, cancelled",
         State::Recording,
         true,
         {Dialogs::Answer::Cancel},
         {},
         true,
         false},
        {"recording, discarded",
         State::Recording,
         true,
         {Dialogs::Answer::Discard},
         {},
         true,
         true},
        {"recording, saved",
         State::Recording,
         true,
         {Dialogs::Answer::Save},
         "kept.wav",
         true,
         true},
        {"stopped, save dialog cancelled",
         State::Finished,
         false,
         {Dialogs::Answer::Save},
         {},
         true,
         false},
        {"stopped, saved", State::Finished, false, {Dialogs::Answer::Save}, "kept.wav", true, true},
        {"saved automatically", State::Finished, true, {}, {}, false, true},
        {"nothing recorded", State::Ready, false, {}, {}, false, true},
    };
    // In the row 'stopped, save dialog cancelled', Save is answered but no file is queued. The
    // save dialog gives nothing, and the window stays open.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSetting("WaveAutomaticSave", c.automatic ? "True" : "False");
        enter(c.state);
        boxes.clear();
        boxes.messageAnswers = c.answers;
        if (c.saveAs)
            boxes.saveAnswers.push_back(dir.filePath(*c.saveAs));
        // close() returns whether the window closed.
        EXPECT_EQ(form->close(), c.closes);
        const QStringList texts = boxes.messageTexts();
        // The question's wording depends on whether the take is still running.
        const QString question = c.state == State::Recording
                                     ? "Save: Stop and save the recording of 0:00:00, then "
                                       "close Echotrap.\r\n"
                                     : "Save it before closing?";
        EXPECT_EQ(!texts.isEmpty() && texts[0].contains(" has not been saved.\r\n" + question),
                  c.asked)
            << texts.join("|").toStdString();
        if (c.asked)
            EXPECT_EQ(boxes.shown[0].buttons, Dialogs::Buttons::SaveDiscardCancel);
        if (c.saveAs) {
            EXPECT_TRUE(QFile::exists(dir.filePath(*c.saveAs)));
            QFile::remove(dir.filePath(*c.saveAs));
        }
        form.reset();
        for (const QString& file : recordFiles())
            QFile::remove(dir.filePath(file));
    }
}

TEST_F(Form1Test, ResetAsksBeforeDiscardingATakeNeverSaved) {
    WriteSetting("WaveAutomaticSave", "False");
    enter(State::Finished);
    boxes.messageAnswers = {Dialogs::Answer::Cancel};
    click("PushButton2");
    ASSERT_EQ(boxes.messageTexts(),
              QStringList{"The recording of 0:00:01 has not been saved.\r\nDiscard it?"});
    EXPECT_EQ(boxes.shown[0].buttons, Dialogs::Buttons::DiscardCancel);
    EXPECT_TRUE(form->playAllowed()) << "the take is still there";

    boxes.clear();
    boxes.messageAnswers = {Dialogs::Answer::Discard};
    click("PushButton2");
    EXPECT_EQ(boxes.messageTexts().size(), 1);
    EXPECT_TRUE(form->readyToRecord());

    // Once saved, Reset asks nothing.
    click("PushButton3");
    record(1);
    click("PushButton3");
    boxes.saveAnswers.push_back(dir.filePath("take.wav"));
    click("PushButton6");
    boxes.clear();
    click("PushButton2");
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_TRUE(form->readyToRecord());
}

// A signal or a logout: nobody to ask. The automatic save runs where it would
// have; a take not saved waits for the next start; boxes open then close, and no
// further box shows.
TEST_F(Form1Test, EndingWithNobodyToAsk) {
    struct Case {
        const char* name;
        State state;
        bool automatic;
        bool duringABox; // ends while the programmed stop's box is open
        bool savedAutomatically;
        bool keptForNextStart;
    };
    const Case cases[] = {
        {"recording, automatic save", State::Recording, true, false, true, false},
        {"recording, manual save", State::Recording, false, false, false, true},
        {"stopped, automatic save not yet run", State::Stopped, true, false, true, false},
        {"box of the automatic save", State::Stopped, true, true, true, false},
        {"box reminding to save", State::Stopped, false, true, false, true},
        {"nothing recorded", State::Ready, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSetting("WaveAutomaticSave", c.automatic ? "True" : "False");
        enter(c.state);
        if (c.state == State::Recording)
            record(1);
        int boxesAfterEnd = 0;
        bool ended = false;
        // Counts boxes shown after the end; none may come.
        boxes.whileShown = [&](const ScriptedDialogs::Shown&) {
            if (ended)
                ++boxesAfterEnd;
        };
        // Here the first box, shown by the programmed stop's tick a second after the stop, calls
        // the end from inside itself.
        if (c.duringABox) {
            boxes.whileShown = [&](const ScriptedDialogs::Shown&) {
                if (!ended) {
                    ended = true;
                    form->endWithoutAsking();
                } else {
                    ++boxesAfterEnd;
                }
            };
            advance(1);
            form->Timer2_Timer();
        } else {
            ended = true;
            form->endWithoutAsking();
        }
        boxes.whileShown = {};
        EXPECT_TRUE(ended);
        EXPECT_TRUE(form->ended());
        EXPECT_EQ(boxesAfterEnd, 0);
        // The automatic save still runs where it would have, even when the end came first.
        EXPECT_EQ(recordFiles().size(), c.savedAutomatically ? 1 : 0);
        EXPECT_EQ(ReadSetting("WaveAutomaticSave", "x"), c.automatic ? "True" : "False")
            << "the settings are written as at exit";
        form.reset();
        // A take that was not saved is kept for the next start.
        EXPECT_EQ(mci::Spool::takeAbandoned().size(), c.keptForNextStart ? 1u : 0u);
        for (const QString& file : recordFiles())
            QFile::remove(dir.filePath(file));
        // Each case ends the program, so the dialogs are cleared for the next case.
        setDialogsEnded(false);
    }
}

// A start-up box open when the signal comes: the program ends there, showing no
// further box, and does not go on to show its window.
TEST_F(Form1Test, EndingDuringAStartUpBox) {
    // An out-of-range resolution makes start-up show a box, and the end is called from inside it.
    WriteSetting("Channels", "2");
    WriteSetting("Resolution", "20000");
    form = std::make_unique<Form1>(Form1::Services{[] { return 0.5; }, {}});
    int shownAfterEnd = 0;
    bool ended = false;
    boxes.whileShown = [&](const ScriptedDialogs::Shown&) {
        if (ended) {
            ++shownAfterEnd;
            return;
        }
        ended = true;
        form->endWithoutAsking();
    };
    form->Form_Load();
    boxes.whileShown = {};
    EXPECT_TRUE(ended);
    EXPECT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(shownAfterEnd, 0);
    EXPECT_TRUE(form->ended());
    // Form_Load stopped at the box, so the status timer was never started.
    EXPECT_FALSE(form->timer().isActive());
}

// Counts paint events on the object it is installed on; returning false lets each event be handled
// as usual.
class PaintCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    int paints = 0;
};

// A save runs off the window's thread and has the device to itself until the
// file is written: the window paints meanwhile, a close comes after the save, and
// a signal to end waits for it, then ends as usual with the take counted as saved.
TEST_F(Form1Test, SaveRunsOffTheWindowThreadWithTheDeviceToItself) {
    enum class During { Paint, Close, Terminate };
    struct Case {
        const char* name;
        During during;
    };
    const Case cases[] = {
        {"the window paints", During::Paint},
        {"the window is closed", During::Close},
        {"the session ends the program", During::Terminate},
    };
    // Commands are told apart by the thread that sends them.
    const std::thread::id windowThread = std::this_thread::get_id();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An ending that did not wait would run the automatic save a second time.
        WriteSetting("WaveAutomaticSave", "True");
        load();
        click("PushButton3");
        const std::vector<char> audio = record(1);
        click("PushButton3");
        form->show();
        PaintCounter counter;
        form->installEventFilter(&counter);

        // The device's save is held until the test has acted while it runs.
        std::atomic<int> saves{0};
        std::atomic<bool> held{false}, released{false}, onWindowThread{false};
        std::atomic<int> fromWindowDuringSave{0};
        // Holds the first save command in the thread that sent it until released, and counts any
        // other command the window thread sends during that hold.
        onCommand = [&](const std::string& command) {
            if (command.rfind("save ", 0) != 0) {
                // The device is the save's until it is over: a command would wait for it.
                if (held && !released && std::this_thread::get_id() == windowThread)
                    ++fromWindowDuringSave;
                return;
            }
            ++saves;
            // A save sent from the window thread is noted and let through at once.
            if (std::this_thread::get_id() == windowThread) {
                onWindowThread = true;
                return;
            }
            held = true;
            // Only so that a window thread that never comes back fails instead of hanging.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!released && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        int endRequests = 0;
        // In the signal row, each termination request ends the window without asking and is
        // counted.
        if (c.during == During::Terminate)
            onTerminationRequests(form.get(), [&] {
                ++endRequests;
                form->endWithoutAsking();
            });
        // The status timer ticks during the save, and must leave the device alone.
        int statusTicks = 0;
        QObject::connect(&form->timer(), &QTimer::timeout,
                         [&] { statusTicks += held && !released; });
        bool acted = false;
        int paintsBefore = 0;
        QTimer whileSaving;
        // Runs every millisecond while the save is held. The first pass acts once; later passes
        // release the save when the act is seen to have worked: a new paint and a status tick, the
        // end request handled, or at once after a close.
        QObject::connect(&whileSaving, &QTimer::timeout, [&] {
            if (!held || released)
                return;
            if (!acted) {
                acted = true;
                paintsBefore = counter.paints;
                if (c.during == During::Paint)
                    form->update();
                else if (c.during == During::Close)
                    form->close();
                else
                    ::raise(SIGTERM);
                return;
            }
            released = c.during == During::Paint ? counter.paints > paintsBefore && statusTicks > 0
                       : c.during == During::Terminate ? endRequests > 0
                                                       : true;
        });
        whileSaving.start(1);
        boxes.saveAnswers.push_back(dir.filePath("take.wav"));
        // The click does not return until the save is over, while the window thread keeps serving
        // events, so released is already set when it returns.
        click("PushButton6");
        EXPECT_TRUE(released.load()) << "the window's thread served its events during the save";
        EXPECT_FALSE(onWindowThread.load());
        EXPECT_EQ(fromWindowDuringSave.load(), 0);
        EXPECT_TRUE(boxes.messageTexts().isEmpty()) << boxes.messageTexts().join("|").toStdString();
        EXPECT_FALSE(form->ended()) << "not before the save is over";
        // Close and signal end the window only once the save is done.
        if (c.during != During::Paint) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return form->ended(); }, 30000));
        }
        whileSaving.stop();
        // One save only: the ending did not run the automatic save a second time.
        EXPECT_EQ(saves.load(), 1);
        QFile saved(dir.filePath("take.wav"));
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        // The file is the 44-byte header followed by exactly the audio recorded.
        EXPECT_EQ(saved.size(), qint64(44 + audio.size()));
        saved.seek(44);
        EXPECT_TRUE(saved.readAll() == QByteArray(audio.data(), qsizetype(audio.size())));
        EXPECT_TRUE(recordFiles().isEmpty()) << "no second, automatic save";
        form.reset();
        EXPECT_TRUE(mci::Spool::takeAbandoned().empty()) << "saved, so not kept for recovery";
        onCommand = {};
        QFile::remove(dir.filePath("take.wav"));
        setDialogsEnded(false);
    }
}

TEST_F(Form1Test, MeterShowsTheLevelWhileRecordingAndPlaying) {
    load();
    auto* meter = form->findChild<LevelMeter*>("LevelMeter1");
    ASSERT_NE(meter, nullptr);
    EXPECT_FALSE(form->meterTimer().isActive());
    EXPECT_LE(form->meterTimer().interval(), 100) << "at least ten times a second";

    click("PushButton3");
    EXPECT_TRUE(form->meterTimer().isActive());
    record(0.5);
    form->Timer3_Timer();
    EXPECT_GT(meter->barPixels(0), 0);
    form->Timer3_Timer();
    EXPECT_EQ(meter->barPixels(0), 0) << "nothing arrived since the last reading";
    EXPECT_GT(meter->holdPixels(0), 0) << "the peak is held";

    click("PushButton3");
    EXPECT_FALSE(form->meterTimer().isActive());
    // Stopping clears the held peak.
    EXPECT_EQ(meter->holdPixels(0), 0);
    click("PushButton4");
    EXPECT_TRUE(form->meterTimer().isActive());
    // Playback feeds the meter too.
    server->play(4000);
    form->Timer3_Timer();
    EXPECT_GT(meter->barPixels(0), 0) << "what is played";
}

// Hidden or minimised, the meter is not repainted and the capture hands input over
// as seldom as the command line's; shown again, as often as the meter reads it.
TEST_F(Form1Test, CapturePaceAndMeterFollowTheWindowBeingSeen) {
    load();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    auto* meter = form->findChild<LevelMeter*>("LevelMeter1");
    ASSERT_NE(meter, nullptr);
    click("PushButton3");
    // Visible and recording, the capture hands input over in the meter's fragment.
    EXPECT_EQ(server->captureFragment().count(), MeterFragmentMs);
    const struct {
        const char* what;
        std::function<void()> hide, show;
    } cases[] = {
        {"hidden", [&] { form->hide(); }, [&] { form->show(); }},
        {"minimised", [&] { form->showMinimized(); }, [&] { form->showNormal(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Two ticks with nothing new bring the bar to 0, so any bar later seen above 0 comes from
        // a fresh reading.
        form->Timer3_Timer();
        form->Timer3_Timer();
        ASSERT_EQ(meter->barPixels(0), 0);
        c.hide();
        // Out of sight, the fragment grows to the quiet one.
        EXPECT_EQ(server->captureFragment().count(), QuietFragmentMs);
        record(0.5);
        form->Timer3_Timer();
        EXPECT_EQ(meter->barPixels(0), 0) << "the meter was repainted";
        c.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        EXPECT_EQ(server->captureFragment().count(), MeterFragmentMs);
        record(0.5);
        form->Timer3_Timer();
        EXPECT_GT(meter->barPixels(0), 0);
    }
    click("PushButton3");
}

TEST_F(Form1Test, SilenceAndStallsAreNoticedUntilSoundArrives) {
    load();
    auto* notice = form->findChild<QLabel*>("SignalNotice");
    ASSERT_NE(notice, nullptr);
    click("PushButton3");
    const std::vector<char> silence(11025 * 2, 0); // a second of 16-bit mono
    int seconds = 0;
    // The cap of ten only ends a loop whose notice never shows.
    while (notice->isHidden() && seconds < 10) {
        advance(1);
        ++seconds;
        server->deliver(silence);
        form->Timer3_Timer();
    }
    EXPECT_LE(seconds, 6) << "a silent take is told within six seconds";
    EXPECT_GE(seconds, 5);
    EXPECT_TRUE(notice->text().startsWith("Only silence from Monitor of Fake Output for 5 seconds"))
        << notice->text().toStdString();
    EXPECT_TRUE(notice->text().contains("the other source in Settings"));
    EXPECT_TRUE(boxes.shown.isEmpty()) << "nothing stops the recording";

    record(0.1);
    form->Timer3_Timer();
    EXPECT_TRUE(notice->isHidden()) << "gone when sound arrives";

    // Nothing arrives at all: a stalled server.
    advance(2);
    // Two seconds with nothing at all already count as a stall.
    form->Timer3_Timer();
    EXPECT_FALSE(notice->isHidden());
    EXPECT_TRUE(notice->text().startsWith("No audio at all from Monitor of Fake Output"))
        << notice->text().toStdString();
    record(0.1);
    form->Timer3_Timer();
    EXPECT_TRUE(notice->isHidden());

    // Three more seconds without anything bring the stall notice back.
    advance(3);
    form->Timer3_Timer();
    EXPECT_FALSE(notice->isHidden());
    click("PushButton3");
    EXPECT_TRUE(notice->isHidden()) << "only while recording";
}

TEST_F(Form1Test, DropoutsAreShownWhileThereAreAny) {
    load();
    auto* dropouts = form->findChild<QLabel*>("DropoutsLabel");
    ASSERT_NE(dropouts, nullptr);
    click("PushButton3");
    record(0.5);
    form->Timer3_Timer();
    EXPECT_TRUE(dropouts->isHidden());
    // hole() leaves a gap in what arrives; even the small gap below adds one more dropout.
    server->hole(1000);
    record(0.5);
    form->Timer3_Timer();
    EXPECT_FALSE(dropouts->isHidden());
    EXPECT_EQ(dropouts->text(), "Dropouts: 1");
    server->hole(10);
    form->Timer3_Timer();
    EXPECT_EQ(dropouts->text(), "Dropouts: 2");
    click("PushButton3");
    EXPECT_FALSE(dropouts->isHidden()) << "the take's count stays with it";
    click("PushButton2");
    // Reset clears the count along with the take.
    EXPECT_TRUE(dropouts->isHidden());
}

} // namespace

namespace {

QString statisticsShown(Form1& form) {
    return form.findChild<QLabel*>("StatisticsLabel")->text();
}

QString sourceShown(Form1& form) {
    return form.findChild<QLabel*>("SourceLabel")->text();
}

// The format and source lines show the settings in use from the start and as soon as
// the settings window closes, not only once a recording starts.
TEST_F(Form1Test, FormatAndSourceLinesShowTheChosenSettingsAtOnce) {
    // A test that ended the program told every event loop to quit, the settings
    // window's too; the application's own loop clears that when it returns.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    load();
    QCoreApplication::processEvents();
    EXPECT_TRUE(statisticsShown(*form).contains("Mono -  16 bits -  11025"))
        << statisticsShown(*form).toStdString();
    EXPECT_EQ(sourceShown(*form), "Source: Monitor of Fake Output");

    form->timer().stop(); // only the settings window's closing may change the lines
    // Chooses in the settings window as soon as it shows.
    QTimer chooser;
    // Waits until the modal widget is the settings window, named Form2, then picks 44100 Hz,
    // stereo and default input and closes it.
    QObject::connect(&chooser, &QTimer::timeout, [&chooser] {
        QWidget* settings = QApplication::activeModalWidget();
        if (settings == nullptr || settings->objectName() != "Form2")
            return;
        chooser.stop();
        for (const char* option : {"optRate44100", "optStereo", "optDefaultInput"})
            settings->findChild<QAbstractButton*>(option)->click();
        settings->close();
    });
    chooser.start(5);
    click("PushButton7");
    EXPECT_TRUE(statisticsShown(*form).contains("Stereo -  16 bits -  44100"))
        << statisticsShown(*form).toStdString();
    EXPECT_EQ(sourceShown(*form), "Source: Fake Input");
    // From Ready, the plain loss warning is the only box.
    EXPECT_TRUE(boxes.messageTexts() == QStringList{"If you continue your data will be lost!"});

    // The next recording is made as shown.
    click("PushButton3");
    EXPECT_EQ(server->captureSource(), mci::CaptureSource::DefaultInput);
    EXPECT_TRUE(contains(sent, "record capture"));
    // Stereo at 16 bits gives alignment 4.
    EXPECT_TRUE(contains(sent, "set capture alignment 4 bitspersample 16 samplespersec 44100"));
}

// The box of a saved file offers its folder, through the desktop's file manager;
// a save by hand says where it wrote without a box to close.
TEST_F(Form1Test, SavedFilesTellTheirFolder) {
    const QString folder = QFileInfo(dir.path()).absoluteFilePath();
    const struct {
        Dialogs::Answer answer;
        bool fileManager;
        bool pathShown; // none opened the folder: its path is there to copy
    } cases[] = {
        {Dialogs::Answer::Ok, true, false},
        {Dialogs::Answer::OpenFolder, true, false},
        {Dialogs::Answer::OpenFolder, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileManager);
        foldersOpened.clear();
        fileManager = c.fileManager;
        load();
        startAndStop();
        advance(1);
        boxes.messageAnswers.push_back(c.answer);
        form->Timer2_Timer();
        // With no file manager, opening the folder brings a second box holding the path.
        ASSERT_EQ(boxes.shown.size(), c.pathShown ? 2 : 1);
        EXPECT_TRUE(boxes.shown[0].text.startsWith(boxTexts::Saved + dir.path() + "/Record_from_"));
        // The saved box carries the folder it can open.
        EXPECT_EQ(boxes.shown[0].folder, folder);
        EXPECT_EQ(foldersOpened, c.answer == Dialogs::Answer::OpenFolder
                                     ? QList<QUrl>{QUrl::fromLocalFile(folder)}
                                     : QList<QUrl>{});
        if (c.pathShown) {
            EXPECT_EQ(boxes.shown[1].kind, ScriptedDialogs::Kind::Prompt);
            EXPECT_EQ(boxes.shown[1].text,
                      "No file manager is installed to open the folder.\nIts path, to copy:");
            EXPECT_EQ(boxes.shown[1].initial, QDir::toNativeSeparators(folder));
        }
        form.reset();
    }
    fileManager = true;

    load();
    startAndStop();
    QLabel* notice = form->findChild<QLabel*>("SaveNotice");
    ASSERT_NE(notice, nullptr);
    // A folder that does not exist: the save fails, and the notice stays hidden.
    boxes.saveAnswers.push_back(dir.filePath("missing/take.wav"));
    click("PushButton6");
    EXPECT_FALSE(notice->isVisibleTo(form.get())) << "a save that failed claims nothing";
    boxes.clear();
    QDir(dir.path()).mkdir("takes");
    boxes.saveAnswers.push_back(dir.filePath("takes/take.wav"));
    click("PushButton6");
    ASSERT_TRUE(QFileInfo::exists(dir.filePath("takes/take.wav")));
    EXPECT_TRUE(notice->isVisibleTo(form.get()));
    // The notice names the file, and its folder with native separators.
    EXPECT_EQ(notice->text(), "Saved take.wav in " + QDir::toNativeSeparators(folder + "/takes"));
    EXPECT_EQ(boxes.messageTexts(), QStringList{}) << "no box to close";
    boxes.messageAnswers.push_back(Dialogs::Answer::Ok);
    // Reset hides the notice.
    click("PushButton2");
    EXPECT_FALSE(notice->isVisibleTo(form.get()));
}

// With no xdg-open to start, the default opener says so instead of doing nothing.
TEST_F(Form1Test, OpenFolderWithoutAFileManagerShowsThePath) {
    const QByteArray path = qgetenv("PATH");
    QTemporaryDir empty;
    // An empty PATH, so no program can be found to open the folder.
    qputenv("PATH", empty.path().toUtf8());
    // Only two services are given, so the window's own folder opener is used.
    form = std::make_unique<Form1>(Form1::Services{[] { return 0.5; }, [](const QUrl&) {}});
    form->Form_Load();
    startAndStop();
    advance(1);
    boxes.clear();
    boxes.messageAnswers.push_back(Dialogs::Answer::OpenFolder);
    form->Timer2_Timer();
    // PATH is restored before any assertion, since a failed ASSERT would return before reaching
    // this line.
    qputenv("PATH", path);
    ASSERT_EQ(boxes.shown.size(), 2);
    EXPECT_EQ(boxes.shown[1].kind, ScriptedDialogs::Kind::Prompt);
    EXPECT_EQ(boxes.shown[1].initial, QDir::toNativeSeparators(dir.path()));
}

// A change of output may lose nothing, yet it counts as a dropout: the notice
// beside the count says that this is the dropout.
TEST_F(Form1Test, ADropoutThatLostNothingSaysWhatItWas) {
    load();
    click("PushButton3");
    record(0.5);
    // The output changes from Speakers to Headphones with 0 seconds lost.
    server->resume("Speakers", "Headphones", 0);
    record(0.5);
    form->Timer3_Timer();
    auto* count = form->findChild<QLabel*>("DropoutsLabel");
    auto* notice = form->findChild<QLabel*>("OutputNotice");
    ASSERT_TRUE(count && notice);
    EXPECT_EQ(count->text(), "Dropouts: 1");
    EXPECT_TRUE(notice->text().startsWith("Speakers went away; recording Headphones from "))
        << notice->text().toStdString();
    EXPECT_TRUE(notice->text().endsWith(
        ", 0.0 s of silence inserted. This change of output counts as a dropout."))
        << notice->text().toStdString();
}

TEST_F(Form1Test, PlayingStopsWithoutLosingTheTakeAndTheSliderShowsSeconds) {
    WriteSetting("WaveAutomaticSave", "False");
    load();
    startAndStop(2.0);
    QLabel* value = form->findChild<QLabel*>("SliderValueLabel");
    ASSERT_NE(value, nullptr);
    // Milliseconds are shown as seconds with three decimals: 1234 gives 1.234 s.
    for (const auto& [position, shown] : std::vector<std::pair<int, QString>>{
             {0, "0.000 s"}, {7, "0.007 s"}, {1234, "1.234 s"}, {2000, "2.000 s"}}) {
        slider()->setValue(position);
        EXPECT_EQ(value->text(), shown);
    }
    slider()->setValue(500);

    click("PushButton4");
    ASSERT_TRUE(server->playing());
    EXPECT_EQ(button("PushButton4")->text(), "Stop playing");
    EXPECT_TRUE(button("PushButton4")->isEnabled());
    sent.clear();
    click("PushButton4");
    // Stopping playback sends only stop capture; the take itself is untouched.
    EXPECT_EQ(sent, std::vector<std::string>{"stop capture"});
    EXPECT_FALSE(server->playing());
    EXPECT_EQ(form->cycle().state(), State::Stopped);
    EXPECT_EQ(button("PushButton4")->text(), "Play");
    EXPECT_EQ(slider()->maximum(), 2000);
    // The slider keeps the position playback started from.
    EXPECT_EQ(slider()->value(), 500);
    EXPECT_TRUE(boxes.shown.isEmpty()) << "nothing asked, nothing lost";

    // The take is still there: it plays again and the programmed stop still reminds.
    sent.clear();
    click("PushButton4");
    EXPECT_TRUE(contains(sent, "play capture from 500"));
    // Play again, then stop it; a second later the programmed stop reminds as usual.
    click("PushButton4");
    advance(1);
    form->Timer2_Timer();
    EXPECT_EQ(boxes.messageTexts(), QStringList{boxTexts::Ready});
    EXPECT_TRUE(form->playAllowed() && form->saveAllowed());
}

TEST_F(Form1Test, KeyboardPressesFocusedButtonsAndSaves) {
    load();
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));

    // Every button has a tooltip and takes focus by Tab.
    for (QPushButton* b : form->findChildren<QPushButton*>()) {
        EXPECT_FALSE(b->toolTip().isEmpty()) << b->objectName().toStdString();
        EXPECT_TRUE(b->focusPolicy() & Qt::TabFocus) << b->objectName().toStdString();
    }
    EXPECT_TRUE(slider()->focusPolicy() & Qt::TabFocus);

    // Return and Space each press the focused button.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        SCOPED_TRACE(key);
        button("PushButton3")->setFocus();
        QTest::keyClick(button("PushButton3"), key);
        EXPECT_TRUE(form->stopAllowed());
        EXPECT_FALSE(button("PushButton3")->toolTip().isEmpty());
        record(0.5);
        QTest::keyClick(button("PushButton3"), key);
        EXPECT_TRUE(form->saveAllowed());
        // Reset of an unsaved take asks, and Discard is queued as the answer.
        boxes.messageAnswers.push_back(Dialogs::Answer::Discard);
        button("PushButton2")->setFocus();
        QTest::keyClick(button("PushButton2"), key);
        EXPECT_TRUE(form->readyToRecord());
    }

    // Ctrl+S saves where Save is allowed, and only there.
    QTest::keyClick(form.get(), Qt::Key_S, Qt::ControlModifier);
    // In Ready, Ctrl+S opens no save dialog.
    EXPECT_TRUE(boxes.shown.isEmpty() ||
                boxes.shown.back().kind != ScriptedDialogs::Kind::SaveFile);
    boxes.clear();
    startAndStop();
    boxes.saveAnswers.push_back(dir.filePath("keyed.wav"));
    QTest::keyClick(form.get(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_FALSE(boxes.shown.isEmpty());
    EXPECT_EQ(boxes.shown[0].kind, ScriptedDialogs::Kind::SaveFile);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("keyed.wav")));
}

} // namespace

// Start on sound and stop after silence, chosen in Settings: the window says what
// it waits for while the meter runs, then records, then stops as the user would.
TEST_F(Form1Test, WaitsForSoundAboveTheLevelAndStopsAfterSilence) {
    qint64 steady = 0;
    // steady drives the steady clock and is stepped 100 ms per meter tick, so waiting and silence
    // are measured in tenths of a second.
    setSteadyClock([&steady] { return steady; });
    const std::vector<char> silence(11025 / 10 * 2, 0); // a tenth of a second
    struct Case {
        const char* name;
        double levelDb;
        const char* waiting;
    };
    for (const Case& c :
         {Case{"default level", -45, "Waiting for sound above \u221245 dBFS"},
          Case{"a level of its own", -30, "Waiting for sound above \u221230 dBFS"}}) {
        SCOPED_TRACE(c.name);
        // Start on sound at the case's level, and stop after 2 s below it.
        StoreTakeRules({false, true, c.levelDb, TakeRules::AfterSilence::Stop, 2});
        load();
        auto* notice = form->findChild<QLabel*>("SignalNotice");
        auto* meter = form->findChild<LevelMeter*>();
        ASSERT_NE(meter, nullptr);
        click("PushButton3");
        // Longer than the silence that stops a take, and than the silence warning:
        // waiting is neither.
        for (int tenth = 0; tenth < 80; ++tenth) {
            steady += 100;
            // The wall clock moves a second every ten tenths.
            if (tenth % 10 == 0)
                advance(1);
            server->deliver(silence);
            form->Timer3_Timer();
        }
        EXPECT_TRUE(form->cycle().recording());
        EXPECT_TRUE(notice->isVisibleTo(form.get()));
        EXPECT_EQ(notice->text(), c.waiting);

        record(0.1);
        steady += 100;
        form->Timer3_Timer();
        EXPECT_FALSE(notice->isVisibleTo(form.get())) << "sound came";
        EXPECT_TRUE(form->cycle().recording());

        int quietMs = 0;
        // Silence again: the take must stop after 2000 to 2100 ms of it; the 5000 ms only bounds
        // the loop.
        while (form->cycle().recording() && quietMs < 5000) {
            steady += 100;
            quietMs += 100;
            server->deliver(silence);
            form->Timer3_Timer();
        }
        EXPECT_FALSE(form->cycle().recording());
        EXPECT_GE(quietMs, 2000);
        EXPECT_LE(quietMs, 2100);
        form.reset();
    }

    // Off, as for a new user: silence neither holds nor stops the take.
    StoreTakeRules({});
    load();
    click("PushButton3");
    for (int tenth = 0; tenth < 80; ++tenth) {
        steady += 100;
        server->deliver(silence);
        form->Timer3_Timer();
    }
    EXPECT_TRUE(form->cycle().recording());
    EXPECT_FALSE(form->findChild<QLabel*>("SignalNotice")->text().startsWith("Waiting"));
    click("PushButton3");
    // The hook captures the local steady, so it is cleared before the test returns.
    setSteadyClock({});
}

// The automatic save keeps what the rules chosen in Settings keep: from a second
// before the first sound when the take waited for it, and one numbered file per
// stretch of sound when split, the whole take gone.
TEST_F(Form1Test, AutomaticSaveCutsTheTakeAsTheSilenceOptionsSay) {
    const std::vector<char> second(11025 * 2, 0);
    // Clears the folder and fixes the clock so every case gets the same stem. It records the
    // pattern below, then lets the tick a second after the stop run the automatic save.
    const auto take = [&] {
        for (const QString& file : QDir(dir.path()).entryList(QDir::Files))
            QFile::remove(dir.filePath(file));
        clock = QDateTime(QDate(2024, 1, 5), QTime(14, 7, 9));
        load();
        click("PushButton3");
        // 3 s of silence, 1 s of sound, 4 s of silence, 1 s of sound, 1 s of silence.
        for (int s = 0; s < 3; ++s)
            server->deliver(second);
        record(1);
        for (int s = 0; s < 4; ++s)
            server->deliver(second);
        record(1);
        server->deliver(second);
        // The clock moves only two seconds, so the names end at 2:07:11 whatever audio was
        // delivered.
        advance(2);
        click("PushButton3");
        advance(1);
        form->Timer2_Timer();
        form.reset();
    };
    // Length of a saved file in seconds: frames divided by 11025.
    const auto seconds = [&](const QString& name) {
        mci::SoundLevels levels;
        std::string error;
        EXPECT_TRUE(mci::readSoundLevels(QFile::encodeName(dir.filePath(name)).toStdString(),
                                         levels, error))
            << error;
        return double(levels.totalFrames) / 11025;
    };
    const QString stem = "Record_from_1-5-2024_2.07.09_PM_to_1-5-2024_2.07.11_PM";
    struct Case {
        const char* name;
        TakeRules rules;
        QList<std::pair<QString, double>> files; // and their lengths in seconds
    };
    const QList<Case> cases = {
        {"off: the whole take", {}, {{stem + ".wav", 10}}},
        {"start on sound: from a second before it",
         {false, true, -45, TakeRules::AfterSilence::Record, 5},
         {{stem + ".wav", 8}}},
        {"split after 2 s: each stretch with a second before and 2 s after",
         {false, false, -45, TakeRules::AfterSilence::Split, 2},
         {{stem + "-01.wav", 4}, {stem + "-02.wav", 3}}},
        {"silence shorter than the split's keeps one file",
         {false, false, -45, TakeRules::AfterSilence::Split, 5},
         {{stem + "-01.wav", 8}}},
    };
    // Sound lies at 3–4 s and 8–9 s of the 10 s take. Start on sound keeps from 2 s on, so 8 s.
    // Split after 2 s gives 2–6 s (4 s), then 7–10 s (3 s), since only 1 s of silence follows. The
    // 4 s gap is shorter than a 5 s split, so a single numbered file runs from 2 s to 10 s: 8 s.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreTakeRules(c.rules);
        take();
        QStringList names;
        for (const auto& [name, length] : c.files) {
            names << name;
            EXPECT_NEAR(seconds(name), length, 0.05) << name.toStdString();
        }
        EXPECT_EQ(recordFiles(), names);
        // One box names the first file, and the second file on a new line when the take was split.
        ASSERT_EQ(boxes.messageTexts().size(), 1);
        EXPECT_EQ(boxes.messageTexts().front(),
                  boxTexts::Saved + dir.filePath(names.front()) +
                      (names.size() > 1 ? "\r\n" + dir.filePath(names[1]) : QString()));
        boxes.shown.clear();
    }
}
