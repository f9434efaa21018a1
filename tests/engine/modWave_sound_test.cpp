// The engine over the real device and a real sound server: what is played to the
// default output is recorded, and the statistics describe the file that is saved.
#include <gtest/gtest.h>

#include "QtPrinting.h"

#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <thread>

#include "EngineCapture.h"
#include "ScriptedDialogs.h"
#include "SoundTestSupport.h"
#include "app/RecorderState.h"
#include "engine/modWave.h"

namespace {

// What readWave found in a saved file; every field stays zero when the file has no samples.
struct Recorded {
    int64_t frames = 0;
    int channels = 0;
    int rate = 0;
    float peak = 0;
};

// The peak is the largest absolute sample over all channels; an empty or unreadable file gives all
// zeros, so the test's checks fail.
Recorded readWave(const QString& path) {
    const soundtest::Samples samples = soundtest::readSamples(path);
    if (samples.interleaved.empty())
        return {};
    Recorded recorded{samples.info.frames, samples.info.channels, samples.info.samplerate, 0};
    for (float s : samples.interleaved)
        recorded.peak = std::max(recorded.peak, std::fabs(s));
    return recorded;
}

// The statistics text as it must read for a file of these frames, worked out
// here from the file rather than from the device.
QString statisticsFor(const Recorded& r, int bits) {
    // Length rounded to whole milliseconds, for example 88200 frames at 44100 Hz give 2000 ms.
    const long long ms = std::llround(double(r.frames) * 1000 / r.rate);
    // Three zero-padded decimals, then trailing zeros and a bare point are dropped: 2000 ms reads
    // "2", 1500 ms "1.5", 1234 ms "1.234".
    QString seconds = QString::number(ms / 1000) + "." +
                      QStringLiteral("%1").arg(ms % 1000, 3, 10, QLatin1Char('0'));
    while (seconds.endsWith('0'))
        seconds.chop(1);
    if (seconds.endsWith('.'))
        seconds.chop(1);
    // Data bytes from frames, channels and bits: 88200 stereo 16-bit frames give 352800 bytes.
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
    // Without a private sound server the test returns at once and counts as passed.
    if (!soundtest::privateServerReady())
        return;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString tone = folder.filePath("tone.wav");
    ASSERT_TRUE(soundtest::makeTone(tone, 4, 1000));

    struct Format {
        int32_t rate;
        int16_t channels, bits;
    };
    // One stereo 16-bit 44100 Hz take and one mono 8-bit 11025 Hz take.
    for (const Format f : {Format{44100, 2, 16}, Format{11025, 1, 8}}) {
        SCOPED_TRACE(f.rate);
        ScriptedDialogs boxes;
        soundtest::startCapture(f.rate, f.channels, f.bits);
        QProcess player;
        player.start("paplay", {tone});
        ASSERT_TRUE(player.waitForStarted());
        // About two seconds of the playing tone reach the capture; the length check allows 0.25 s
        // either way.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        modWave::StopCapture();
        player.kill();
        player.waitForFinished();

        // Statistics are built before the save and compared with figures read from the saved file,
        // so both must describe the same take.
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
