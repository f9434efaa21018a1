// The main window over a sound server of the test's own, which the test kills
// in the middle of a recording or starts only after the window is up.
#include "BoxTexts.h"
#include "FaultSupport.h"
#include "ScriptedDialogs.h"
#include "SoundTestSupport.h"
#include "app/RecorderState.h"
#include "platform/mci/Mci.h"
#include "settings/SettingsStore.h"
#include "windows/main/Form1.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

namespace {

// The box texts come from BoxTexts, so these tests match exactly what the window shows.
const QString& ServerLostText = boxTexts::ServerLost;
const QString& OutputGoneText = boxTexts::OutputGone;
const QString& SavedText = boxTexts::Saved;

struct Heard {
    double seconds = 0;     // the whole file
    double toneSeconds = 0; // from the first to the last loud sample
    double hz = 0;
    double rms = 0;
};

// Finds the span louder than 0.1 and measures that span's frequency and level; a silent or
// unreadable file leaves zeros, so the tone checks fail.
Heard listen(const QString& path) {
    Heard heard;
    const soundtest::Samples samples = soundtest::readSamples(path);
    const int rate = samples.info.samplerate;
    if (samples.interleaved.empty())
        return heard;
    heard.seconds = double(samples.info.frames) / rate;
    const std::vector<float>& x = samples.interleaved;
    const soundtest::LoudPart tone = soundtest::loudPart(x, 0.1f);
    if (tone.empty())
        return heard;
    const soundtest::ToneLevel level =
        soundtest::measureTone(x.data() + tone.first, tone.last - tone.first + 1, rate);
    // Last minus first, so a loud part of a single sample counts as zero seconds.
    heard.toneSeconds = double(tone.last - tone.first) / rate;
    heard.hz = level.hz;
    heard.rms = level.rms;
    return heard;
}

// Passed to SCOPED_TRACE so every failed check shows what was heard.
std::string describe(const Heard& heard) {
    return "file " + std::to_string(heard.seconds) + " s, tone " +
           std::to_string(heard.toneSeconds) + " s at " + std::to_string(heard.hz) + " Hz, rms " +
           std::to_string(heard.rms);
}

class SoundFaults : public ::testing::Test {
protected:
    // Returns early when the test's own sound server program is missing, passing along the reason.
    void SetUp() override {
        if (!soundtest::soundAvailable(soundtest::OwnSoundServer::available(),
                                       "the test's sound server is not installed"))
            return;
        ASSERT_TRUE(dir.isValid());
        server = std::make_unique<soundtest::OwnSoundServer>(
            QFile::encodeName(dir.filePath("snd")).toStdString());
        RecorderState = {};
        // Settings go to a file in the test's folder, so no other settings are read or changed.
        setSettingsFilePath(dir.filePath("Tarnwell.ini"));
        // A bare name: automatic saves go into the current folder.
        WriteSetting("WaveFileName", "record.wav");
        previousFolder = QDir::currentPath();
        // With the test's folder current, the bare WaveFileName puts automatic saves here;
        // TearDown puts the old folder back.
        QDir::setCurrent(dir.path());
        tone = dir.filePath("tone.wav");
        ASSERT_TRUE(soundtest::makeTone(tone, 1, 1000));
    }

    // The window is closed and destroyed before the server is stopped, then the folder and the
    // settings path are restored.
    void TearDown() override {
        if (form)
            form->close();
        form.reset();
        server.reset();
        if (!previousFolder.isEmpty())
            QDir::setCurrent(previousFolder);
        setSettingsFilePath({});
    }

    void load() {
        // The window gets a function returning 0.5 and a URL handler that does nothing.
        form = std::make_unique<Form1>(Form1::Services{[] { return 0.5; }, [](const QUrl&) {}});
        form->Form_Load();
        form->show();
    }
    void click(const char* name) { form->findChild<QPushButton*>(name)->click(); }
    // Polls with the event loop running, so the window can act, until some collected box starts
    // with start or ms run out.
    bool waitForBox(const QString& start, int ms = 5000) {
        return QTest::qWaitFor(
            [&] {
                for (const QString& text : boxes.messageTexts())
                    if (text.startsWith(start))
                        return true;
                return false;
            },
            ms);
    }
    void playTone() { ASSERT_TRUE(soundtest::play(tone)); }

    // Milliseconds of the take the window's device holds; -1 when it does not say.
    static long heldMs() {
        char reply[64];
        if (mci::mciSendString("set capture time format ms", nullptr, 0) != 0 ||
            mci::mciSendString("status capture length", reply, sizeof reply) != 0)
            return -1;
        // atol gives 0 for a reply that is not a number.
        return std::atol(reply);
    }
    // Until the device holds `ms` more of the take than it does now: sound that
    // played before it is in the take, however slowly the machine runs.
    static bool waitUntilHeldGrows(long ms) {
        // Fails at once when the length cannot be read; otherwise waits up to 20 s for growth, for
        // example from 1200 to at least 1500 when ms is 300.
        const long from = heldMs();
        return from >= 0 && QTest::qWaitFor([&] { return heldMs() >= from + ms; }, 20000);
    }

    QTemporaryDir dir;
    std::unique_ptr<soundtest::OwnSoundServer> server;
    ScriptedDialogs boxes;
    std::unique_ptr<Form1> form;
    QString previousFolder;
    QString tone;
};

// Starts recording with PushButton3, lets the whole tone reach the take, then terminates the
// server.
TEST_F(SoundFaults, ServerKilledMidRecordingKeepsWhatCameBefore) {
    ASSERT_TRUE(server->start()) << "the test's own sound server did not start";
    load();
    click("PushButton3");
    ASSERT_TRUE(waitUntilHeldGrows(300)) << "the take does not run";
    playTone();
    ASSERT_TRUE(waitUntilHeldGrows(300)) << "the tone's end did not reach the take";
    ASSERT_TRUE(boxes.shown.isEmpty());
    ASSERT_EQ(kill(server->pid(), SIGTERM), 0);

    // The take waits a minute for the server to come back.
    ASSERT_TRUE(waitForBox(ServerLostText, 70000));
    // After the loss the button reads Start Recording again and the take is saved on its own under
    // the settings' name.
    EXPECT_EQ(form->findChild<QPushButton*>("PushButton3")->text(), "Start Recording");
    ASSERT_TRUE(waitForBox(SavedText));
    // Exactly two boxes, in order: the loss, then the save notice with the file name appended.
    EXPECT_EQ(boxes.messageTexts(),
              (QStringList{ServerLostText, SavedText + RecorderState.WaveFileName}));

    const Heard heard = listen(dir.filePath(RecorderState.WaveFileName));
    SCOPED_TRACE(describe(heard));
    // The file holds the 1 s tone with pauses around it but ends when the server went, so its
    // length lies between 1.4 and 4 s.
    EXPECT_GT(heard.seconds, 1.4) << "the tone and the pauses around it";
    EXPECT_LT(heard.seconds, 4.0) << "nothing after the server went";
    EXPECT_NEAR(heard.toneSeconds, 1.0, 0.1);
    EXPECT_NEAR(heard.hz, 1000, 20);
    EXPECT_GT(heard.rms, 0.1);
}

// The output being recorded goes away and nothing takes its place.
TEST_F(SoundFaults, OutputGoneMidRecordingStopsKeepsTheTakeAndSaysWhy) {
    ASSERT_TRUE(server->start()) << "the test's own sound server did not start";
    load();
    click("PushButton3");
    ASSERT_TRUE(waitUntilHeldGrows(300)) << "the take does not run";
    playTone();
    ASSERT_TRUE(waitUntilHeldGrows(300)) << "the tone's end did not reach the take";
    ASSERT_TRUE(boxes.shown.isEmpty());
    // With the recorded output gone and no other there, the window must show a box, stop and save.
    ASSERT_TRUE(soundtest::pactl({"unload-module", "module-null-sink"}));

    ASSERT_TRUE(waitForBox(OutputGoneText));
    EXPECT_EQ(form->findChild<QPushButton*>("PushButton3")->text(), "Start Recording");
    ASSERT_TRUE(waitForBox(SavedText));
    EXPECT_EQ(boxes.messageTexts(),
              (QStringList{OutputGoneText, SavedText + RecorderState.WaveFileName}));
    const Heard heard = listen(dir.filePath(RecorderState.WaveFileName));
    SCOPED_TRACE(describe(heard));
    EXPECT_NEAR(heard.toneSeconds, 1.0, 0.1);
    EXPECT_NEAR(heard.hz, 1000, 20);
    EXPECT_LT(heard.seconds, 4.0) << "nothing after the output went";
}

// The output being recorded goes away while others are there: no box, the take
// goes on, and the window says what happened beside the dropout count.
TEST_F(SoundFaults, OutputGoneWithAnotherPresentShowsANoticeAndRecordsOn) {
    ASSERT_TRUE(server->start()) << "the test's own sound server did not start";
    load();
    click("PushButton3");
    ASSERT_TRUE(waitUntilHeldGrows(500)) << "the take does not run";
    QString modules;
    ASSERT_TRUE(soundtest::pactl({"list", "short", "modules"}, &modules));
    // Finds the module that made the test_out sink by its arguments and unloads it by the id in
    // the first tab-separated column.
    for (const QString& line : modules.split('\n')) {
        if (line.contains("sink_name=test_out "))
            ASSERT_TRUE(soundtest::pactl({"unload-module", line.section('\t', 0, 0)}));
    }
    auto* notice = form->findChild<QLabel*>("OutputNotice");
    ASSERT_NE(notice, nullptr);
    // A label replaces the box here: it must appear within 5 s and name the lost output, the
    // inserted silence and the dropout.
    EXPECT_TRUE(QTest::qWaitFor([&] { return notice->isVisible(); }, 5000));
    EXPECT_TRUE(notice->text().startsWith("Test-Output went away; recording "))
        << notice->text().toStdString();
    EXPECT_TRUE(notice->text().endsWith(
        " s of silence inserted. This change of output counts as a dropout."))
        << notice->text().toStdString();
    EXPECT_TRUE(form->findChild<QLabel*>("DropoutsLabel")->isVisible());
    EXPECT_TRUE(boxes.shown.isEmpty());
    // Recording goes on; the last click stops it and the take is saved.
    EXPECT_EQ(form->findChild<QPushButton*>("PushButton3")->text(), "Stop Recording");
    click("PushButton3");
    ASSERT_TRUE(waitForBox(SavedText));
}

const QString& NoServerText = boxTexts::NoServerAtStart;

// The longest time the window's event loop did not run while it lived.
class FreezeWatch {
public:
    // A 10 ms timer records the gap between its own ticks; a gap well above 10 ms means the event
    // loop was blocked.
    FreezeWatch() {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_longest = std::max(m_longest, m_since.restart()); });
        m_since.start();
        m_timer.start();
    }
    // Also counts the time since the last tick, so a freeze still going on when asked is included.
    qint64 longestMs() const { return std::max(m_longest, m_since.elapsed()); }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

// Three ways a start can fail. Each must show one box, keep the window responsive, put the
// recording cycle back to Ready, and leave no Record_from_ file.
TEST_F(SoundFaults, StartThatFailsShowsOneBoxNeverFreezesAndWritesNothing) {
    const QString cacheFolder = dir.filePath("cache");
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    // Declared outside the cases so a read-only mount lives from spoil until mend.
    std::unique_ptr<faults::TmpfsMount> mount;
    struct Case {
        const char* name;
        std::function<bool()> spoil; // false: could not be arranged here
        QString box;
        std::function<void()> mend;
    };
    const Case cases[] = {
        {"no sound server", [] { return true; }, NoServerText, [] {}},
        {"a stopped sound server",
         [&] { return server->start() && kill(server->pid(), SIGSTOP) == 0; }, NoServerText,
         [&] {
             kill(server->pid(), SIGCONT);
             server->stop();
         }},
        {"a read-only cache folder",
         [&] {
             // The cache is pointed into the test's folder; root ignores permission bits, so for
             // root a tmpfs there is remounted read-only instead of using chmod.
             qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheFolder));
             if (faults::isRoot()) {
                 mount = std::make_unique<faults::TmpfsMount>(
                     QFile::encodeName(cacheFolder).toStdString(), "1m");
                 return server->start() && mount->mounted() && mount->remountReadOnly();
             }
             return server->start() && QDir().mkpath(cacheFolder) &&
                    chmod(QFile::encodeName(cacheFolder).constData(), 0555) == 0;
         },
         "Recording not possible.\r\nThe recording cannot be kept on disk: the cache folder " +
             cacheFolder + "/echotrap cannot be written (" +
             (faults::isRoot() ? "Read-only file system" : "Permission denied") + ").",
         [&] {
             mount.reset();
             chmod(QFile::encodeName(cacheFolder).constData(), 0755);
             qputenv("XDG_CACHE_HOME", savedCache);
             server->stop();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        load();
        // When the fault cannot be arranged the case is undone and reported as a failure instead
        // of being tested.
        if (!c.spoil()) {
            c.mend();
            ADD_FAILURE() << "could not arrange the fault";
            continue;
        }
        {
            FreezeWatch watch;
            click("PushButton3");
            EXPECT_TRUE(waitForBox(c.box, 6000));
            QTest::qWait(3000); // the programmed stop's second and more
            // The event loop may never stall for 500 ms or more while the failed start plays out.
            EXPECT_LT(watch.longestMs(), 500) << "the window froze";
        }
        EXPECT_EQ(boxes.messageTexts(), QStringList{c.box});
        // The failed start leaves the cycle Ready for another attempt.
        EXPECT_EQ(form->cycle().state(), RecordingCycle::State::Ready);
        // Nothing named Record_from_* may appear in the test's folder.
        EXPECT_EQ(QDir(dir.path()).entryList({"Record_from_*"}, QDir::Files), QStringList());
        c.mend();
        // Each case loads a fresh window.
        form->close();
        form.reset();
    }
}

// A click with no server shows the no-server box; once the server is up, a second click in the
// same window must record normally.
TEST_F(SoundFaults, NoServerAtStartUpThenRecordsOnceItIsBack) {
    load();
    click("PushButton3");
    ASSERT_TRUE(waitForBox(NoServerText));

    ASSERT_TRUE(server->start()) << "the test's own sound server did not start";
    boxes.clear();
    click("PushButton3");
    ASSERT_TRUE(waitUntilHeldGrows(300)) << "the take does not run";
    playTone();
    ASSERT_TRUE(waitUntilHeldGrows(300)) << "the tone's end did not reach the take";
    click("PushButton3");
    ASSERT_TRUE(waitForBox(SavedText));
    // Only the save box appears, so the earlier failure leaves nothing that shows again.
    EXPECT_EQ(boxes.messageTexts(), QStringList{SavedText + RecorderState.WaveFileName});

    const Heard heard = listen(dir.filePath(RecorderState.WaveFileName));
    SCOPED_TRACE(describe(heard));
    EXPECT_NEAR(heard.toneSeconds, 1.0, 0.1);
    EXPECT_NEAR(heard.hz, 1000, 20);
    EXPECT_GT(heard.rms, 0.1);
}

} // namespace
