// The engine over the real device and a real sound server: what is played to the
// default output is recorded, and the statistics describe the file that is saved.
#include <gtest/gtest.h>

#include "QtPrinting.h"

#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <sndfile.h>
#include <thread>

#include "RecorderState.h"
#include "ScriptedDialogs.h"
#include "modWave.h"

namespace {

bool soundServerReachable() {
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        return false;
    QProcess pactl;
    pactl.start("pactl", {"info"});
    return pactl.waitForFinished(10000) && pactl.exitStatus() == QProcess::NormalExit &&
           pactl.exitCode() == 0;
}

struct Recorded {
    int64_t frames = 0;
    int channels = 0;
    int rate = 0;
    float peak = 0;
};

Recorded readWave(const QString& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (file == nullptr)
        return {};
    std::vector<float> samples(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    Recorded recorded{info.frames, info.channels, info.samplerate, 0};
    for (float s : samples)
        recorded.peak = std::max(recorded.peak, std::fabs(s));
    return recorded;
}

// The statistics text as it must read for a file of these frames, worked out
// here from the file rather than from the device.
QString statisticsFor(const Recorded& r, int bits) {
    const long long ms = std::llround(double(r.frames) * 1000 / r.rate);
    QString seconds = QString::number(ms / 1000) + "." +
                      QStringLiteral("%1").arg(ms % 1000, 3, 10, QLatin1Char('0'));
    while (seconds.endsWith('0'))
        seconds.chop(1);
    if (seconds.endsWith('.'))
        seconds.chop(1);
    const long long bytes = r.frames * r.channels * bits / 8;
    return QStringLiteral("Length recording  %1 s ( %2 bytes)\r\n%3 -  %4 bits -  %5 samples per "
                          "second \r\n\r\n")
        .arg(seconds)
        .arg(bytes)
        .arg(r.channels == 1 ? "Mono" : "Stereo")
        .arg(bits)
        .arg(r.rate);
}

TEST(EngineSound, RecordsAPlayedToneAndDescribesTheSavedFile) {
    if (!soundServerReachable()) {
        if (qEnvironmentVariable("ECHOTRAP_REQUIRE_SOUND") == "1")
            FAIL() << "no sound server reachable through PULSE_SERVER";
        GTEST_SKIP() << "no private sound server configured";
    }
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString tone = folder.filePath("tone.wav");
    ASSERT_EQ(QProcess::execute("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", tone, "synth",
                                        "4", "sine", "1000", "vol", "0.5"}),
              0);

    struct Format {
        int32_t rate;
        int16_t channels, bits;
    };
    for (const Format f : {Format{44100, 2, 16}, Format{11025, 1, 8}}) {
        SCOPED_TRACE(f.rate);
        ScriptedDialogs boxes;
        RecorderState = {};
        RecorderState.Rate = f.rate;
        RecorderState.Channels = f.channels;
        RecorderState.Resolution = f.bits;
        modWave::OpenCaptureDevice();
        modWave::ConfigureCaptureFormat();
        modWave::StartCapture();
        QProcess player;
        player.start("paplay", {tone});
        ASSERT_TRUE(player.waitForStarted());
        std::this_thread::sleep_for(std::chrono::seconds(2));
        modWave::StopCapture();
        player.kill();
        player.waitForFinished();

        modWave::BuildStatistics();
        const QString saved = folder.filePath(QStringLiteral("take %1.wav").arg(f.rate));
        EXPECT_TRUE(modWave::WaveSaveAs(saved));
        modWave::CompletePendingRename();
        modWave::CloseCapture();

        const Recorded recorded = readWave(saved);
        EXPECT_EQ(recorded.channels, f.channels);
        EXPECT_EQ(recorded.rate, f.rate);
        EXPECT_NEAR(double(recorded.frames) / f.rate, 2.0, 0.25);
        EXPECT_GT(recorded.peak, 0.2f) << "the tone was not recorded";
        EXPECT_EQ(RecorderState.StatisticsText, statisticsFor(recorded, f.bits));
        EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.messageTexts().join('|').toStdString();
    }
}

} // namespace
