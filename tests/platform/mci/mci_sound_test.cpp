// Recording and playing through a real sound server: the private one that the
// test run starts (PULSE_SERVER and friends), or one of the test's own.
#include "MciTestSupport.h"
#include "SoundServerScript.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <numbers>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Not a divisor of any buffer length: a lost or repeated buffer breaks the phase.
constexpr double ToneHz = 997;
constexpr double ToneSeconds = 1.5;

int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, args[0], &quiet, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (failed != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Samples of the first channel as floats in -1..1.
std::vector<float> firstChannel(const fs::path& path, SF_INFO& info) {
    info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return {};
    std::vector<float> all(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(file, all.data(), info.frames);
    sf_close(file);
    std::vector<float> first(size_t(info.frames));
    for (size_t i = 0; i < first.size(); ++i)
        first[i] = all[i * size_t(info.channels)];
    return first;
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
    size_t first = x.size(), last = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) > 0.1f) {
            first = std::min(first, i);
            last = i;
        }
    }
    if (first >= last)
        return check;
    check.seconds = double(last - first) / rate;
    // Leave the edges of the tone out of the measurements.
    const size_t margin = size_t(rate / 50);
    const size_t from = first + margin, to = last > margin ? last - margin : 0;
    if (from + 3 >= to)
        return check;
    size_t crossings = 0;
    double energy = 0;
    const double k = 2 * std::cos(2 * std::numbers::pi * ToneHz / rate);
    for (size_t i = from; i < to; ++i) {
        if ((x[i - 1] < 0) != (x[i] < 0))
            ++crossings;
        energy += double(x[i]) * x[i];
        if (i >= from + 2)
            check.worstJump = std::max(check.worstJump, std::fabs(x[i] - k * x[i - 1] + x[i - 2]));
    }
    const double span = double(to - from) / rate;
    check.hz = crossings / 2.0 / span;
    check.rms = std::sqrt(energy / double(to - from));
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
        const char* required = std::getenv("ECHOTRAP_REQUIRE_SOUND");
        const bool mustRun = required && std::string(required) == "1";
        const bool reachable = std::getenv("PULSE_SERVER") &&
                               run({"pactl", "--server", std::getenv("PULSE_SERVER"), "info"}) == 0;
        if (!reachable) {
            if (mustRun)
                FAIL() << "no sound server reachable through PULSE_SERVER";
            GTEST_SKIP() << "no private sound server configured";
        }
        char name[] = "/tmp/mci-sound.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
        tone = folder / "tone.wav";
        ASSERT_EQ(
            run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", tone.string(), "synth",
                 std::to_string(ToneSeconds), "sine", std::to_string(int(ToneHz)), "vol", "0.5"}),
            0);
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
        ASSERT_EQ(run({"paplay", tone.string()}), 0);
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
        for (const char* name : {"PULSE_SERVER", "PULSE_COOKIE", "PULSE_CLIENTCONFIG"}) {
            const char* value = std::getenv(name);
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        serverDir = folder / "own";
        FILE* out =
            popen((std::string(SoundServerScript) + " start " + serverDir.string()).c_str(), "r");
        ASSERT_NE(out, nullptr);
        char line[512];
        while (std::fgets(line, sizeof line, out)) {
            std::string text(line);
            if (text.rfind("export ", 0) != 0)
                continue;
            text = text.substr(7, text.find_last_not_of("\n") - 6);
            const size_t eq = text.find('=');
            setenv(text.substr(0, eq).c_str(), text.substr(eq + 1).c_str(), 1);
        }
        ASSERT_EQ(pclose(out), 0) << "the test's own sound server did not start";
    }
    void TearDown() override {
        mci::mciSendString("close all", nullptr, 0);
        if (!serverDir.empty())
            run({SoundServerScript, "stop", serverDir.string()});
        MciSound::TearDown();
        for (const auto& [name, value] : saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    fs::path serverDir;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(MciSoundServerLoss, RecordingSurvivesAndStaysSaveable) {
    ASSERT_EQ(send("open new type waveaudio alias capture").code, 0);
    ASSERT_EQ(send(Format{44100, 2, 16}.setCommand("capture")).code, 0);
    ASSERT_EQ(send("record capture").code, 0);
    std::this_thread::sleep_for(600ms);
    ASSERT_GT(number("status capture length"), 0);

    int pid = 0;
    std::ifstream(serverDir / "pid") >> pid;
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
