// The main window over a sound server of the test's own, which the test kills
// in the middle of a recording or starts only after the window is up.
#include "FaultSupport.h"
#include "Form1.h"
#include "RecorderState.h"
#include "ScriptedDialogs.h"
#include "SettingsStore.h"

#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <sndfile.h>

namespace {

const QString ServerLostText =
    QStringLiteral("Recording stopped: the sound server went away or the disk is full.\r\n"
                   "What was recorded is kept; you can play and save it.");
const QString SavedText = QStringLiteral("Recording has been saved\r\nFilename: ");

struct Heard {
    double seconds = 0;     // the whole file
    double toneSeconds = 0; // from the first to the last loud sample
    double hz = 0;
    double rms = 0;
};

Heard listen(const QString& path) {
    Heard heard;
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file)
        return heard;
    std::vector<float> x(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(file, x.data(), info.frames);
    sf_close(file);
    heard.seconds = double(info.frames) / info.samplerate;
    size_t first = x.size(), last = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) > 0.1f) {
            first = std::min(first, i);
            last = i;
        }
    }
    if (first >= last)
        return heard;
    int crossings = 0;
    double sum = 0;
    for (size_t i = first + 1; i <= last; ++i) {
        crossings += (x[i - 1] < 0) != (x[i] < 0);
        sum += double(x[i]) * x[i];
    }
    heard.toneSeconds = double(last - first) / info.samplerate;
    heard.hz = crossings / 2.0 / heard.toneSeconds;
    heard.rms = std::sqrt(sum / double(last - first));
    return heard;
}

std::string describe(const Heard& heard) {
    return "file " + std::to_string(heard.seconds) + " s, tone " +
           std::to_string(heard.toneSeconds) + " s at " + std::to_string(heard.hz) + " Hz, rms " +
           std::to_string(heard.rms);
}

class SoundFaults : public ::testing::Test {
protected:
    void SetUp() override {
        if (!faults::OwnSoundServer::available()) {
            if (qEnvironmentVariableIsSet("ECHOTRAP_REQUIRE_SOUND"))
                FAIL() << "pulseaudio is not installed";
            GTEST_SKIP() << "pulseaudio is not installed";
        }
        ASSERT_TRUE(dir.isValid());
        server = std::make_unique<faults::OwnSoundServer>(
            QFile::encodeName(dir.filePath("snd")).toStdString());
        RecorderState = {};
        setSettingsFilePath(dir.filePath("Tarnwell.ini"));
        previousFolder = QDir::currentPath();
        QDir::setCurrent(dir.path());
        tone = dir.filePath("tone.wav");
        ASSERT_EQ(QProcess::execute("sox", {"-n", "-r", "44100", "-c", "2", tone, "synth", "1",
                                            "sine", "1000", "vol", "0.5"}),
                  0);
    }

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
        form = std::make_unique<Form1>(Form1::Services{[] { return 0.5; }, [](const QUrl&) {}});
        form->Form_Load();
        form->show();
    }
    void click(const char* name) { form->findChild<QPushButton*>(name)->click(); }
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
    void playTone() { ASSERT_EQ(QProcess::execute("paplay", {tone}), 0); }

    QTemporaryDir dir;
    std::unique_ptr<faults::OwnSoundServer> server;
    ScriptedDialogs boxes;
    std::unique_ptr<Form1> form;
    QString previousFolder;
    QString tone;
};

TEST_F(SoundFaults, ServerKilledMidRecordingKeepsWhatCameBefore) {
    ASSERT_TRUE(server->start()) << "the test's own sound server did not start";
    load();
    click("PushButton3");
    QTest::qWait(300);
    playTone();
    QTest::qWait(300);
    ASSERT_TRUE(boxes.shown.isEmpty());
    ASSERT_EQ(kill(server->pid(), SIGTERM), 0);

    ASSERT_TRUE(waitForBox(ServerLostText));
    EXPECT_EQ(form->findChild<QPushButton*>("PushButton3")->text(), "Start Recording");
    ASSERT_TRUE(waitForBox(SavedText));
    EXPECT_EQ(boxes.messageTexts(),
              (QStringList{ServerLostText, SavedText + RecorderState.WaveFileName}));

    const Heard heard = listen(dir.filePath(RecorderState.WaveFileName));
    SCOPED_TRACE(describe(heard));
    EXPECT_GT(heard.seconds, 1.4) << "the tone and the pauses around it";
    EXPECT_LT(heard.seconds, 4.0) << "nothing after the server went";
    EXPECT_NEAR(heard.toneSeconds, 1.0, 0.1);
    EXPECT_NEAR(heard.hz, 1000, 20);
    EXPECT_GT(heard.rms, 0.1);
}

TEST_F(SoundFaults, NoServerAtStartUpThenResetOnceItIsBack) {
    load();
    click("PushButton3");
    EXPECT_EQ(boxes.messageTexts(),
              QStringList{"Recording not possible, please restart your computer..."});
    ASSERT_TRUE(waitForBox(ServerLostText));

    ASSERT_TRUE(server->start()) << "the test's own sound server did not start";
    click("PushButton2");
    boxes.clear();
    click("PushButton3");
    QTest::qWait(300);
    playTone();
    QTest::qWait(300);
    click("PushButton3");
    ASSERT_TRUE(waitForBox(SavedText));
    EXPECT_EQ(boxes.messageTexts(), QStringList{SavedText + RecorderState.WaveFileName});

    const Heard heard = listen(dir.filePath(RecorderState.WaveFileName));
    SCOPED_TRACE(describe(heard));
    EXPECT_NEAR(heard.toneSeconds, 1.0, 0.1);
    EXPECT_NEAR(heard.hz, 1000, 20);
    EXPECT_GT(heard.rms, 0.1);
}

} // namespace
