/*
 * Tests Recorder, which runs a take from start through stop to its save. RecorderTest builds one
 * over the device interface with the fake sound server's backend and a clock the test moves by
 * hand, and keeps every report it emits in order. Its cases cover the automatic save after the
 * stop second, reminders, device failures, silence notices, save names claimed by two recorders,
 * and takes left for the next start. RecorderSteps drives the recorder's single steps over a
 * scripted device function and checks the exact commands sent. CutSavedTake cuts a generated tone
 * file at track changes.
 */
#include "BoxTexts.h"
#include "FakeAudioBackend.h"
#include "ScriptedDialogs.h"

#include "app/SaveTypes.h"
#include "platform/mci/Mci.h"
#include "platform/mci/SoundSplit.h"
#include "recorder/Recorder.h"
#include "recorder/TrackCuts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

// A recorder on the real device over the fake sound server, with a clock the
// test moves: no window, no box, no process-wide setter but the device's backend.
class RecorderTest : public testing::Test {
protected:
    // The factory must be set before any recorder opens the device.
    void SetUp() override { mci::setAudioBackendFactory(server->factory()); }
    void TearDown() override {
        // Teardown runs in reverse order: the recorder goes first, then "close all" closes any
        // alias still open, and then the factory is cleared so the next test does not reach this
        // server.
        recorder.reset();
        mci::mciSendString("close all", nullptr, 0);
        mci::setAudioBackendFactory({});
    }

    // The folder is always the test's temporary one. The clock lambda reads the member, so later()
    // moves time for the recorder too.
    void make(TakeSettings settings) {
        settings.folder = folder.path();
        Recorder::Parts parts;
        parts.clock = [this] { return clock; };
        recorder = std::make_unique<Recorder>(parts, settings);
        // Reports emitted after construction are kept in order, so events() and reports[i] index
        // the same sequence.
        QObject::connect(recorder.get(), &Recorder::reported,
                         [this](const Recorder::Report& r) { reports.push_back(r); });
    }
    std::vector<Recorder::Event> events() const {
        std::vector<Recorder::Event> kinds;
        for (const Recorder::Report& r : reports)
            kinds.push_back(r.event);
        return kinds;
    }
    QStringList folderFiles() const { return QDir(folder.path()).entryList(QDir::Files); }
    // Advances the recorder's clock without waiting. Time-driven behaviour only changes on the
    // next tick() or status().
    void later(int ms) { clock = clock.addMSecs(ms); }

    // Shared so a test can replace the server and install a fresh factory between cases.
    std::shared_ptr<mci::FakeSoundServer> server = std::make_shared<mci::FakeSoundServer>();
    QTemporaryDir folder;
    QDateTime clock = QDateTime(QDate(2026, 12, 20), QTime(20, 0, 0));
    std::unique_ptr<Recorder> recorder;
    std::vector<Recorder::Report> reports;
};

using Event = Recorder::Event;
using State = RecordingCycle::State;

TEST_F(RecorderTest, WholeTakeEndsInOneAutomaticSaveAfterTheSecondItStoppedIn) {
    TakeSettings settings;
    settings.rate = 44100;
    settings.channels = 2;
    // The automatic save type is looked up by name, so the saved file must end in ".flac".
    settings.automaticSaveType = saveTypeIndex(QStringLiteral("FLAC"));
    make(settings);

    ASSERT_TRUE(recorder->start());
    // 44100 Hz stereo is asked of the server as 16-bit.
    EXPECT_EQ(server->captureFormat(), (mci::AudioFormat{44100, 2, 16}));
    ASSERT_EQ(events(), std::vector{Event::Started});
    EXPECT_EQ(reports[0].text, "Monitor of Fake Output");
    // One second of frames; the encoder's hidden ".part" file must then exist in the target
    // folder.
    server->capture(44100);
    // Encoded while it is recorded, beside where the automatic save goes.
    const auto encoderFiles = [this] {
        return QDir(folder.path())
            .entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
    };
    EXPECT_EQ(encoderFiles().size(), 1);
    // The stop comes 1.5 s after the start, inside the start's second plus one.
    later(1500);
    recorder->tick();
    EXPECT_EQ(recorder->cycle().state(), State::Recording);
    recorder->stop();
    EXPECT_TRUE(recorder->unsavedTake());

    // Not within the second of the stop; once after it, and never again.
    later(400);
    // At 1.9 s the stop's second has not passed, so there is no save yet.
    recorder->tick();
    EXPECT_EQ(recorder->cycle().state(), State::Stopped);
    // At 2.1 s the first tick saves and the second must not save again.
    later(200);
    recorder->tick();
    recorder->tick();
    ASSERT_EQ(events(), (std::vector{Event::Started, Event::Saved}));
    // The name is built from the start time and the stop time truncated to its second.
    const QString expected =
        QDir(folder.path())
            .filePath(Recorder::automaticSaveName(QDateTime(QDate(2026, 12, 20), QTime(20, 0, 0)),
                                                  QDateTime(QDate(2026, 12, 20), QTime(20, 0, 1)),
                                                  settings.automaticSaveType));
    EXPECT_EQ(reports[1].fileName, expected);
    EXPECT_TRUE(expected.endsWith(".flac"));
    EXPECT_EQ(folderFiles(), QStringList{QFileInfo(expected).fileName()});
    // After the save, the encoder's file is gone and only the FLAC remains.
    EXPECT_TRUE(encoderFiles().isEmpty());
    EXPECT_EQ(recorder->cycle().state(), State::Finished);
    EXPECT_TRUE(recorder->takeSaved());
    EXPECT_FALSE(recorder->unsavedTake());
}

TEST_F(RecorderTest, TakeSavedByHandIsRemindedOfAndNotWritten) {
    TakeSettings settings;
    // With automatic saving off, the due tick gives a Reminder with the Ready text instead of a
    // file.
    settings.automaticSave = false;
    make(settings);
    ASSERT_TRUE(recorder->start());
    server->capture(11025);
    recorder->stop();
    later(2000);
    recorder->tick();
    ASSERT_EQ(events(), (std::vector{Event::Started, Event::Reminder}));
    EXPECT_EQ(reports[1].text, boxTexts::Ready);
    EXPECT_TRUE(folderFiles().isEmpty());
    EXPECT_TRUE(recorder->unsavedTake());

    const QString name = folder.filePath(QStringLiteral("by hand.wav"));
    EXPECT_TRUE(recorder->saveAs(name));
    EXPECT_EQ(reports.back().fileName, name);
    EXPECT_FALSE(recorder->unsavedTake());
    // A missing folder fails. The report starts with the box text followed by the target's folder
    // path.
    EXPECT_FALSE(recorder->saveAs(folder.filePath(QStringLiteral("no/such/folder.wav"))));
    EXPECT_EQ(reports.back().event, Event::SaveFailed);
    EXPECT_TRUE(reports.back().text.startsWith(boxTexts::SaveFailed +
                                               folder.filePath(QStringLiteral("no/such/"))));
}

TEST_F(RecorderTest, DeviceThatStopsOnItsOwnIsReportedWithItsCause) {
    struct Case {
        const char* name;
        size_t framesFirst;
        // Pointer to the FakeSoundServer member that ends the capture in each case.
        void (mci::FakeSoundServer::*happen)();
        Event event;
        const char* text;
        State state;
    } cases[] = {
        {"server gone", 11025, &mci::FakeSoundServer::crash, Event::StoppedOnItsOwn,
         "The sound server went away while recording.", State::Stopped},
        {"output gone", 11025, &mci::FakeSoundServer::loseOutput, Event::StoppedOnItsOwn,
         "The output being recorded went away.", State::Stopped},
        {"nothing arrived", 0, &mci::FakeSoundServer::crash, Event::StartFailed,
         "Recording not possible.\r\n", State::Ready},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server and factory per case, so an earlier crash or lost output does not carry
        // over.
        server = std::make_shared<mci::FakeSoundServer>();
        mci::setAudioBackendFactory(server->factory());
        reports.clear();
        make({});
        ASSERT_TRUE(recorder->start());
        server->capture(c.framesFirst);
        ((*server).*c.happen)();
        // The device tells the recorder; nobody ticks it.
        EXPECT_TRUE(reports.size() == 1);
        // Before this, only the Started report exists: the device's notice arrives through the
        // event loop and not by a tick.
        QCoreApplication::processEvents();
        ASSERT_EQ(events(), (std::vector{Event::Started, c.event}));
        EXPECT_TRUE(reports[1].text.startsWith(c.text)) << reports[1].text.toStdString();
        EXPECT_EQ(recorder->cycle().state(), c.state);
        // A take exists only when frames arrived first; with none, the start fails and the cycle
        // is back to Ready.
        EXPECT_EQ(recorder->unsavedTake(), c.state == State::Stopped);
    }
}

TEST_F(RecorderTest, StartWithoutServerLeavesNoTake) {
    make({});
    server->setAvailable(false);
    EXPECT_FALSE(recorder->start());
    ASSERT_EQ(events(), std::vector{Event::StartFailed});
    EXPECT_EQ(reports[0].text, "Recording not possible.\r\nNo sound server or no input is "
                               "available for recording or playing.");
    EXPECT_TRUE(recorder->cycle().readyToRecord());
    EXPECT_FALSE(recorder->unsavedTake());
}

TEST_F(RecorderTest, FragmentTheDeviceRefusesFailsTheStart) {
    // 5 ms and 2001 ms are both refused with the out-of-range text, and the server is never asked
    // to capture; 1000 ms is accepted.
    for (const int ms : {5, 2001}) {
        TakeSettings settings;
        settings.fragmentMs = ms;
        reports.clear();
        make(settings);
        EXPECT_FALSE(recorder->start());
        ASSERT_EQ(events(), std::vector{Event::StartFailed});
        EXPECT_EQ(reports[0].text, "Recording not possible.\r\nThe specified parameter is out of "
                                   "range for the specified command.");
        EXPECT_FALSE(server->capturing());
    }
    TakeSettings settings;
    settings.fragmentMs = 1000;
    make(settings);
    EXPECT_TRUE(recorder->start());
}

TEST_F(RecorderTest, SilenceIsNoticedAndSoundEndsTheNotice) {
    make({});
    ASSERT_TRUE(recorder->start());
    // At the default 11025 Hz, 16-bit mono, 2205 bytes are about 100 ms. Sixty rounds with the
    // clock moved 100 ms each make about 6 s of silence, checked by status() polls.
    const std::vector<char> silence(11025 * 2 / 10, 0);
    for (int i = 0; i < 60; ++i) {
        server->deliver(silence);
        later(100);
        recorder->status();
    }
    EXPECT_EQ(recorder->signal(), SignalWatch::Notice::Silent);
    // Captured frames count as sound and end the notice. Two SignalChanged reports follow, one for
    // the notice and one for its end.
    server->capture(1102);
    later(100);
    recorder->status();
    EXPECT_EQ(recorder->signal(), SignalWatch::Notice::None);
    EXPECT_EQ(events(), (std::vector{Event::Started, Event::SignalChanged, Event::SignalChanged}));
}

// Two windows (or a window and a schedule) whose takes stopped in the same second
// name the same file; the second save must not replace the first's. Each claims
// its name before saving, so neither waits for the other's save to see it.
TEST_F(RecorderTest, AutomaticSavesOfTheSameSecondKeepEveryFile) {
    TakeSettings settings;
    make(settings);
    // The other on a device of its own, as in another window.
    mci::Channel channel;
    Recorder::Parts parts;
    parts.clock = [this] { return clock; };
    parts.device = [&channel](std::string_view command, char* reply, int capacity) {
        return channel.send(command, reply, capacity);
    };
    parts.watch = [&channel](std::string_view alias, std::function<void()> changed) {
        channel.notify(alias, std::move(changed));
    };
    settings.folder = folder.path();
    auto first = std::make_unique<Recorder>(parts, settings);
    // Built from the start second, the stop one second later and type index 0, the same name both
    // takes would get.
    const QString generated =
        folder.filePath(Recorder::automaticSaveName(clock, clock.addSecs(1), 0));
    // A file of the generated name that no take here wrote.
    QFile other(generated);
    // A file already holding that name, so both claims must go past it.
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("someone else's");
    other.close();

    for (Recorder* r : {first.get(), recorder.get()}) {
        ASSERT_TRUE(r->start());
        server->capture(11025);
    }
    later(1000);
    first->stop();
    recorder->stop();
    const QString firstName = first->automaticSaveTarget();
    const QString secondName = recorder->automaticSaveTarget();
    // Claims are made at stop in order. The first gets _2, the other _3, and the existing file is
    // never chosen.
    EXPECT_EQ(firstName, folder.filePath(QFileInfo(generated).completeBaseName() + "_2.wav"));
    EXPECT_EQ(secondName, folder.filePath(QFileInfo(generated).completeBaseName() + "_3.wav"));
    EXPECT_EQ(recorder->automaticSaveTarget(), secondName) << "asked again, the same name";
    // Saving in the opposite order of the claims still writes each to its own name.
    EXPECT_TRUE(recorder->saveAs(secondName));
    EXPECT_TRUE(first->saveAs(firstName));
    EXPECT_EQ(folderFiles().size(), 3);
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    EXPECT_EQ(other.readAll(), "someone else's");
    for (const QString& name : {firstName, secondName})
        EXPECT_GT(QFileInfo(name).size(), 44) << name.toStdString();

    // A claim that no save used is given back: no empty file stays.
    first->discard();
    ASSERT_TRUE(first->start());
    server->capture(11025);
    later(2000);
    first->stop();
    // The new take's stop is two seconds later, so its claimed name differs and exists as an empty
    // placeholder until used.
    const QString unused = first->automaticSaveTarget();
    EXPECT_TRUE(QFileInfo::exists(unused));
    // Destroying the recorder releases the unused claim and removes its file.
    first.reset();
    EXPECT_FALSE(QFileInfo::exists(unused));
    EXPECT_EQ(folderFiles().size(), 3);
}

// A take meant for a file (the command line's) that is left for the next start is
// offered beside that file, saying why it is not there.
TEST_F(RecorderTest, LeftTakeIsOfferedBesideItsFileWithWhatHappened) {
    struct Case {
        const char* what;
        bool failedSave;
        bool fileThereNow;
    };
    // Each case leaves a take meant for gone/radio.flac for the next start. In one the save was
    // never tried; in the other it failed.
    for (const Case& c :
         {Case{"killed before its save", false, true}, Case{"its save failed", true, false}}) {
        SCOPED_TRACE(c.what);
        const QString target = folder.filePath(QStringLiteral("gone/radio.flac"));
        ASSERT_TRUE(QDir(folder.path()).mkpath("gone"));
        make({});
        recorder->setTarget(target);
        ASSERT_TRUE(recorder->start());
        server->capture(11025);
        recorder->stop();
        if (c.failedSave) {
            // Removing the folder makes the save fail with ENOENT's text. The folder is made again
            // so the offer has a place to save into.
            ASSERT_TRUE(QDir(folder.filePath("gone")).removeRecursively());
            EXPECT_FALSE(recorder->saveAs(target));
            EXPECT_EQ(recorder->saveFault(), "No such file or directory");
            EXPECT_TRUE(reports.back().text.endsWith("\r\nNo such file or directory"));
            ASSERT_TRUE(QDir(folder.path()).mkpath("gone"));
        }
        if (c.fileThereNow) {
            // A file now at the target makes the offer suggest the _2 name instead of overwriting.
            QFile there(target);
            ASSERT_TRUE(there.open(QIODevice::WriteOnly));
        }
        // Marks the take to be kept; the recorder is then destroyed and the device closed, as at
        // program exit.
        recorder->keepForRecovery();
        recorder.reset();
        mci::mciSendString("close all", nullptr, 0);

        // A new recorder over the same folder must find exactly that one take.
        make({});
        std::vector<Recorder::LeftTakeOffer> offers = recorder->leftTakes();
        ASSERT_EQ(offers.size(), 1u);
        const QString expectedName = c.fileThereNow ? folder.filePath("gone/radio_2.flac") : target;
        EXPECT_EQ(offers[0].name, expectedName);
        const QString opening =
            c.failedSave
                ? "This recording could not be saved to " + target + ": No such file or directory."
                : "Echotrap ended before this recording was saved to " + target + ".";
        EXPECT_TRUE(offers[0].text.startsWith(opening + "\r\n\r\nRecorded:  "))
            << offers[0].text.toStdString();
        EXPECT_TRUE(offers[0].text.endsWith("Save it as " + QFileInfo(expectedName).fileName() +
                                            " in " + folder.filePath("gone") + "?"));
        // Saving the offer writes more than 1000 bytes and removes it from the offers.
        EXPECT_TRUE(recorder->saveLeftTake(offers[0], offers[0].name));
        EXPECT_GT(QFileInfo(expectedName).size(), 1000);
        EXPECT_TRUE(recorder->leftTakes().empty());
        ASSERT_TRUE(QDir(folder.filePath("gone")).removeRecursively());
    }
}

// The window's steps over a device given as a part: every command goes through
// it, and a failing one comes back as a report with its box's text, never as a box.
TEST(RecorderSteps, DeviceFailuresOfTheStepsAreReportedAndNothingIsShown) {
    ScriptedDialogs boxes;
    std::vector<std::string> sent;
    // Commands mapped to the code the scripted device returns; any other command returns 0. The
    // device records every command and empties any reply buffer.
    std::map<std::string, int> failing = {{"open new type waveaudio alias capture", 263},
                                          {"record capture", 274},
                                          {"status capture fault", 0}};
    Recorder::Parts parts;
    parts.device = [&](std::string_view command, char* reply, int capacity) {
        sent.emplace_back(command);
        if (reply != nullptr && capacity > 0)
            reply[0] = '\0';
        const auto it = failing.find(std::string(command));
        return it == failing.end() ? 0 : it->second;
    };
    parts.watch = [](std::string_view, std::function<void()>) {};
    QDateTime clock(QDate(2026, 12, 20), QTime(20, 0, 0));
    parts.clock = [&] { return clock; };
    TakeSettings settings;
    // Quotes in the program name come out backslash-escaped inside the quoted argument of the
    // "input program" command.
    settings.programName = QStringLiteral("Radio \"Live\"");
    settings.programBinary = QStringLiteral("radio");
    Recorder recorder(parts, settings);
    QStringList told;
    QObject::connect(&recorder, &Recorder::reported, [&](const Recorder::Report& r) {
        if (r.event == Recorder::Event::DeviceFailed)
            told << r.text;
    });

    // The open fails, but the later steps still send their commands, as the full list below shows.
    recorder.openDevice();
    recorder.configureDevice();
    EXPECT_FALSE(recorder.record());
    EXPECT_EQ(
        sent,
        (std::vector<std::string>{
            "close all", "open new type waveaudio alias capture", "seek capture to start",
            "set capture alignment 2 bitspersample 16 samplespersec 11025 channels 1 "
            "bytespersec 22050",
            R"(set capture input program "Radio \"Live\"" binary "radio")",
            "encode capture \"" + Recorder::automaticSaveName(clock, clock, 0).toStdString() + '"',
            "record capture", "status capture fault"}));
    // Each failure becomes a DeviceFailed report with its box's text, while boxes.shown stays
    // empty.
    EXPECT_EQ(told, (QStringList{"Opening new wave failed!",
                                 "Recording not possible, please restart your computer..."}));
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_TRUE(recorder.cycle().readyToRecord());

    // A take that the device recorded, stopped by the user: due once the second it
    // stopped in has passed, named by its times.
    failing.clear();
    ASSERT_TRUE(recorder.record());
    recorder.noteStart();
    // With no failing commands, record succeeds and beginTake makes the take unsaved.
    recorder.beginTake();
    EXPECT_TRUE(recorder.unsavedTake());
    clock = clock.addSecs(3);
    // Stop comes three seconds after the start.
    recorder.stopDevice();
    recorder.endRecording();
    recorder.noteStop();
    // The stop is due only once the second it happened in has passed, so it is due one second
    // later.
    EXPECT_FALSE(recorder.programmedStopDue());
    clock = clock.addSecs(1);
    EXPECT_TRUE(recorder.programmedStopDue());
    EXPECT_EQ(recorder.automaticSaveTarget(),
              Recorder::automaticSaveName(QDateTime(QDate(2026, 12, 20), QTime(20, 0, 0)),
                                          QDateTime(QDate(2026, 12, 20), QTime(20, 0, 3)), 0));
    recorder.finishTake();
    // finishTake clears the due state, so the take's stop is due only once.
    EXPECT_FALSE(recorder.programmedStopDue()) << "once per take";
    EXPECT_TRUE(boxes.shown.isEmpty());
}

} // namespace

namespace {

// A 16-bit mono WAV of tones and silences: each part's length in ms, and
// whether it sounds.
void writeTones(const QString& path, const std::vector<std::pair<int, bool>>& parts, int rate) {
    std::vector<int16_t> samples;
    // Each part gets ms*rate/1000 samples. Sound is a square wave of ±8000 with a 50-sample
    // period; silence is zeros.
    for (const auto& [ms, sounds] : parts)
        for (int64_t i = 0; i < int64_t(ms) * rate / 1000; ++i)
            samples.push_back(sounds ? int16_t(i % 50 < 25 ? 8000 : -8000) : 0);
    // Writes the low `bytes` bytes of value, least significant first, as the WAV fields need.
    const auto le = [](QByteArray& out, uint32_t value, int bytes) {
        for (int b = 0; b < bytes; ++b)
            out.append(char((value >> (8 * b)) & 0xff));
    };
    const uint32_t data = uint32_t(samples.size() * 2);
    // Canonical 44-byte PCM header: RIFF size 36 plus data, 16-byte fmt chunk with format 1, one
    // channel, rate, byte rate rate*2, block align 2 and 16 bits, then the data chunk.
    QByteArray head("RIFF");
    le(head, 36 + data, 4);
    head.append("WAVEfmt ");
    le(head, 16, 4);
    le(head, 1, 2);
    le(head, 1, 2);
    le(head, uint32_t(rate), 4);
    le(head, uint32_t(rate * 2), 4);
    le(head, 2, 2);
    le(head, 16, 2);
    head.append("data");
    le(head, data, 4);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(head);
    file.write(reinterpret_cast<const char*>(samples.data()), qint64(data));
}

int64_t framesOf(const QString& path) {
    mci::SoundLevels levels;
    std::string error;
    // A failed read is recorded as a test failure, but the frame count is still returned.
    EXPECT_TRUE(mci::readSoundLevels(QFile::encodeName(path).toStdString(), levels, error))
        << error;
    return levels.totalFrames;
}

} // namespace

// A saved take cut at the player's tracks: a file per track named from it, the
// stretch before the first named track under the take's own name, nothing lost
// or doubled between them, the whole gone; with no change told it stays whole.
TEST(CutSavedTake, AFilePerTrackNamedByThePlayerWithNothingLostOrDoubled) {
    QTemporaryDir dir;
    const QString take = dir.filePath("take.wav");
    const int rate = 11025;
    // 8000 ms in all: sound from 0 to 2000, 2300 to 5000 and 5300 to 8000, with two 300 ms
    // silences between.
    const std::vector<std::pair<int, bool>> parts = {
        {2000, true}, {300, false}, {2700, true}, {300, false}, {2700, true}};
    TrackInfo b;
    b.title = "Song B";
    b.artist = "Band";
    TrackInfo c = b;
    // ':' and '?' in the title must come out as '_' in the file name.
    c.title = "Song: C?";
    struct Case {
        const char* name;
        std::vector<TrackChange> changes;
        QStringList files;
    };
    const std::vector<Case> cases = {
        {"two changes",
         {{2150, b}, {5150, c}},
         {"take.wav", "Band - Song B.wav", "Band - Song_ C_.wav"}},
        {"none told", {}, {"take.wav"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Hidden files are removed too, so nothing from the previous case is counted.
        for (const QString& f : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(dir.filePath(f));
        writeTones(take, parts, rate);
        const int64_t total = framesOf(take);
        QString error;
        // The changes are passed by pointer; with an empty list, the take stays whole as its one
        // file.
        const QStringList files = cutSavedTake(take, SilenceRules{}, &k.changes, error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        QStringList names;
        int64_t frames = 0;
        for (const QString& f : files) {
            names << QFileInfo(f).fileName();
            frames += framesOf(f);
        }
        EXPECT_EQ(names, k.files);
        // The pieces' frames add up to the whole take, so nothing is lost or counted twice at the
        // cuts.
        EXPECT_EQ(frames, total);
        QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        QStringList expected = k.files;
        expected.sort();
        // Only the returned files remain in the folder, so the uncut take was replaced.
        EXPECT_EQ(left, expected) << "the whole is gone, nothing else is left";
    }
}
