// Recording and playing through a real sound server: the private one that the
// test run starts (PULSE_SERVER and friends), or one of the test's own.
#include "MciTestSupport.h"
#include "SoundTestSupport.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <numbers>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Not a divisor of any buffer length: a lost or repeated buffer breaks the phase.
constexpr double ToneHz = 997;
constexpr double ToneSeconds = 1.5;

// Samples of the first channel as floats in -1..1.
std::vector<float> firstChannel(const fs::path& path, SF_INFO& info) {
    const soundtest::Samples samples =
        soundtest::readSamples(QString::fromStdString(path.string()));
    info = samples.info;
    return samples.interleaved.empty() ? std::vector<float>() : samples.channel(0);
}

bool clientListed(const std::string& name) {
    FILE* out = popen("pactl list clients", "r");
    if (!out)
        return false;
    std::string text;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, out))
        text.append(buffer, n);
    pclose(out);
    return text.find("application.name = \"" + name + "\"") != std::string::npos;
}

struct ToneCheck {
    double seconds = 0; // from the first to the last loud sample
    double hz = 0;
    double rms = 0;
    double worstJump = 0; // largest departure from a continuing sine
};

ToneCheck analyse(const std::vector<float>& x, int rate) {
    ToneCheck check;
    const soundtest::LoudPart tone = soundtest::loudPart(x, 0.1f);
    if (tone.empty())
        return check;
    check.seconds = double(tone.last - tone.first) / rate;
    // Leave the edges of the tone out of the measurements.
    const size_t margin = size_t(rate / 50);
    const size_t from = tone.first + margin, to = tone.last > margin ? tone.last - margin : 0;
    if (from + 3 >= to)
        return check;
    const soundtest::ToneLevel level =
        soundtest::measureTone(x.data() + from - 1, to - from + 1, rate);
    check.hz = level.hz;
    check.rms = level.rms;
    const double k = 2 * std::cos(2 * std::numbers::pi * ToneHz / rate);
    for (size_t i = from + 2; i < to; ++i)
        check.worstJump = std::max(check.worstJump, std::fabs(x[i] - k * x[i - 1] + x[i - 2]));
    return check;
}

struct Format {
    int rate, channels, bits;
    std::string setCommand(const std::string& alias) const {
        const int alignment = channels * bits / 8;
        return "set " + alias + " alignment " + std::to_string(alignment) + " bitspersample " +
               std::to_string(bits) + " samplespersec " + std::to_string(rate) + " channels " +
               std::to_string(channels) + " bytespersec " + std::to_string(rate * alignment);
    }
};

class MciSound : public testing::Test {
protected:
    void SetUp() override {
        if (!soundtest::privateServerReady())
            return;
        char name[] = "/tmp/mci-sound.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
        tone = folder / "tone.wav";
        ASSERT_TRUE(
            soundtest::makeTone(QString::fromStdString(tone.string()), ToneSeconds, ToneHz));
    }
    void TearDown() override {
        mci::mciSendString("close all", nullptr, 0);
        if (!folder.empty())
            fs::remove_all(folder);
    }

    // Records while the tone is played into the default output.
    void recordTone(const std::string& alias, const Format& format) {
        ASSERT_EQ(send("open new type waveaudio alias " + alias).code, 0);
        ASSERT_EQ(send("seek " + alias + " to start").code, 0);
        ASSERT_EQ(send(format.setCommand(alias)).code, 0);
        ASSERT_EQ(send("record " + alias).code, 0);
        EXPECT_TRUE(clientListed("Echotrap")) << "the server does not know us by name";
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(soundtest::play(QString::fromStdString(tone.string())));
        std::this_thread::sleep_for(300ms);
        ASSERT_EQ(send("stop " + alias).code, 0);
    }

    fs::path folder;
    fs::path tone;
};

TEST_F(MciSound, RecordsThePlayedToneInBothFormats) {
    for (const Format& format : {Format{44100, 2, 16}, Format{11025, 1, 8}}) {
        SCOPED_TRACE(format.setCommand("capture"));
        recordTone("capture", format);
        const fs::path file = folder / "recorded.wav";
        ASSERT_EQ(send("save capture " + file.string()).code, 0);
        ASSERT_EQ(send("set capture time format ms").code, 0);
        const long long ms = number("status capture length");
        ASSERT_EQ(send("set capture time format bytes").code, 0);
        const long long bytes = number("status capture length");

        SF_INFO info;
        const std::vector<float> samples = firstChannel(file, info);
        ASSERT_FALSE(samples.empty());
        EXPECT_EQ(info.samplerate, format.rate);
        EXPECT_EQ(info.channels, format.channels);
        EXPECT_EQ(bytes, info.frames * format.channels * format.bits / 8);
        EXPECT_EQ(ms, (info.frames * 1000 + format.rate / 2) / format.rate);

        const ToneCheck tone = analyse(samples, format.rate);
        EXPECT_NEAR(tone.seconds, ToneSeconds, 0.03) << "the tone lost or gained samples";
        EXPECT_NEAR(tone.hz, ToneHz, 5);
        EXPECT_GT(tone.rms, 0.2);
        EXPECT_LT(tone.worstJump, 0.1) << "the tone is not continuous";
        ASSERT_EQ(send("close capture").code, 0);
    }
}

TEST_F(MciSound, PlaysBackToTheDefaultOutput) {
    const Format format{44100, 2, 16};
    recordTone("capture", format);
    const long long lengthMs = number("status capture length");
    ASSERT_GT(lengthMs, 1500);

    // A second device listens to what the first one plays.
    ASSERT_EQ(send("open new type waveaudio alias listener").code, 0);
    ASSERT_EQ(send(format.setCommand("listener")).code, 0);
    ASSERT_EQ(send("record listener").code, 0);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(send("play capture from 0").code, 0);
    EXPECT_EQ(send("status capture mode").reply, "playing");
    std::string mode = "playing";
    while (mode == "playing" && std::chrono::steady_clock::now() - started < 10s) {
        std::this_thread::sleep_for(50ms);
        mode = send("status capture mode").reply;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    EXPECT_EQ(mode, "stopped");
    EXPECT_GE(elapsed.count(), lengthMs * 9 / 10);
    EXPECT_EQ(number("status capture position"), lengthMs);
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(send("stop listener").code, 0);

    const fs::path file = folder / "heard.wav";
    ASSERT_EQ(send("save listener " + file.string()).code, 0);
    SF_INFO info;
    const ToneCheck heard = analyse(firstChannel(file, info), format.rate);
    EXPECT_NEAR(heard.seconds, ToneSeconds, 0.03);
    EXPECT_NEAR(heard.hz, ToneHz, 5);
    EXPECT_GT(heard.rms, 0.2);
}

// The server dies in the middle of a recording.
class MciSoundServerLoss : public MciSound {
protected:
    void SetUp() override {
        MciSound::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        server = std::make_unique<soundtest::OwnSoundServer>(folder / "own");
        ASSERT_TRUE(server->start()) << "the test's own sound server did not start";
    }
    void TearDown() override {
        mci::mciSendString("close all", nullptr, 0);
        server.reset();
        MciSound::TearDown();
    }

    std::unique_ptr<soundtest::OwnSoundServer> server;
};

TEST_F(MciSoundServerLoss, RecordingSurvivesAndStaysSaveable) {
    ASSERT_EQ(send("open new type waveaudio alias capture").code, 0);
    ASSERT_EQ(send(Format{44100, 2, 16}.setCommand("capture")).code, 0);
    ASSERT_EQ(send("record capture").code, 0);
    std::this_thread::sleep_for(600ms);
    ASSERT_GT(number("status capture length"), 0);

    const int pid = server->pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);

    std::string mode = "recording";
    for (int i = 0; i < 40 && mode == "recording"; ++i) {
        std::this_thread::sleep_for(50ms);
        mode = send("status capture mode").reply;
    }
    EXPECT_EQ(mode, "stopped");
    ASSERT_EQ(send("set capture time format bytes").code, 0);
    const long long bytes = number("status capture length");
    EXPECT_GT(bytes, 44100 * 4 / 2);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(number("status capture length"), bytes);
    EXPECT_EQ(number("status capture position"), bytes);

    EXPECT_EQ(send("record capture").code, mci::DeviceFailure);
    EXPECT_EQ(send("play capture from 0").code, mci::DeviceFailure);
    EXPECT_EQ(send("status capture mode").reply, "stopped");

    const fs::path file = folder / "kept.wav";
    ASSERT_EQ(send("save capture " + file.string()).code, 0);
    const WaveContents wave = readWave(file);
    ASSERT_TRUE(wave.ok);
    EXPECT_EQ((long long)wave.data.size(), bytes);
}

} // namespace
