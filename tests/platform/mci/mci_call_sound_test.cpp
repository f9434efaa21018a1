// Recording a call through a real sound server: the computer's side is what plays
// on the default output "test_out"; the microphone is a plain input of the test's
// own (a remapped source, or a pipe fed by the test), made the default input.
#include "MciTestSupport.h"
#include "SoundTestSupport.h"

#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <numbers>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr double ComputerHz = 997;
constexpr double MicrophoneHz = 1499;
const int Rate = 44100;
const std::string Stereo16 =
    "set capture alignment 4 bitspersample 16 samplespersec 44100 channels 2 bytespersec 176400";

double amplitude(const std::vector<float>& x, size_t from, size_t to, double hz) {
    const size_t n = to - from;
    const double w = 2 * std::numbers::pi * hz / Rate;
    double re = 0, im = 0, gain = 0;
    for (size_t i = 0; i < n; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n));
        re += hann * x[from + i] * std::cos(w * double(i));
        im -= hann * x[from + i] * std::sin(w * double(i));
        gain += hann;
    }
    return 2 * std::sqrt(re * re + im * im) / gain;
}

// The median amplitude of one frequency over the 100 ms pieces of x[from, to).
double level(const std::vector<float>& x, size_t from, size_t to, double hz) {
    std::vector<double> found;
    for (size_t at = from; at + Rate / 10 <= to; at += Rate / 10)
        found.push_back(amplitude(x, at, at + Rate / 10, hz));
    std::sort(found.begin(), found.end());
    return found.empty() ? 0 : found[found.size() / 2];
}

// Where x rises above the threshold after at least `quiet` samples below it.
std::vector<size_t> onsets(const std::vector<float>& x, float threshold, size_t quiet) {
    std::vector<size_t> found;
    size_t below = quiet;
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::abs(x[i]) > threshold) {
            if (below >= quiet)
                found.push_back(i);
            below = 0;
        } else {
            ++below;
        }
    }
    return found;
}

// The module index pactl printed, or -1.
int loadModule(const QStringList& arguments) {
    QString out;
    if (!soundtest::pactl(QStringList{"load-module"} + arguments, &out))
        return -1;
    bool ok = false;
    const int index = out.trimmed().toInt(&ok);
    return ok ? index : -1;
}

class MciCallSound : public testing::Test {
protected:
    void SetUp() override {
        if (!soundtest::privateServerReady()) {
            skipped = true;
            return;
        }
        char name[] = "/tmp/mci-call.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
        QString out;
        soundtest::pactl({"get-default-source"}, &out);
        defaultSource = out.trimmed();
    }
    void TearDown() override {
        mci::mciSendString("close all", nullptr, 0);
        for (int module : modules)
            soundtest::pactl({"unload-module", QString::number(module)});
        if (!defaultSource.isEmpty())
            soundtest::pactl({"set-default-source", defaultSource});
        if (!folder.empty())
            fs::remove_all(folder);
    }

    // A plain input hearing what plays on `sink`, made the default input.
    int addMicrophone(const QString& sink = "test_mic") {
        const int module = loadModule({"module-remap-source", "master=" + sink + ".monitor",
                                       "source_name=test_voice",
                                       "source_properties=device.description=Test-Voice"});
        EXPECT_GE(module, 0);
        if (module >= 0)
            modules.push_back(module);
        EXPECT_TRUE(soundtest::pactl({"set-default-source", "test_voice"}));
        return module;
    }

    QString file(const std::string& name) {
        return QString::fromStdString((folder / name).string());
    }

    void startRecording() {
        ASSERT_EQ(send("open new type waveaudio alias capture").code, 0);
        ASSERT_EQ(send(Stereo16 + " input call").code, 0);
        ASSERT_EQ(send("record capture").code, 0);
        ASSERT_TRUE(
            soundtest::waitFor([] { return send("status capture ready").reply == "true"; }, 3000));
    }
    std::vector<float> stopAndRead() {
        EXPECT_EQ(send("status capture mode").reply, "recording");
        EXPECT_EQ(send("stop capture").code, 0);
        const fs::path take = folder / "take.wav";
        EXPECT_EQ(send("save capture " + take.string()).code, 0);
        const soundtest::Samples samples = soundtest::readSamples(QString::fromStdString(take));
        return samples.interleaved.empty() ? std::vector<float>() : samples.channel(0);
    }

    bool skipped = false;
    fs::path folder;
    QString defaultSource;
    std::vector<int> modules;
};

TEST_F(MciCallSound, BothSidesAreInTheTakeAtTheirLevelsAndNamed) {
    if (skipped)
        return;
    addMicrophone();
    ASSERT_TRUE(soundtest::makeTone(file("computer.wav"), 4, ComputerHz));
    ASSERT_TRUE(soundtest::makeTone(file("microphone.wav"), 4, MicrophoneHz));
    startRecording();
    EXPECT_EQ(send("status capture input").reply, "call");
    EXPECT_TRUE(soundtest::waitFor(
        [] { return send("status capture input microphone").reply == "Test-Voice"; }, 2000));
    EXPECT_EQ(send("status capture input computer").reply, "Monitor of Test-Output");
    EXPECT_EQ(send("status capture input name").reply, "Monitor of Test-Output and Test-Voice");
    std::this_thread::sleep_for(500ms);
    {
        soundtest::BackgroundPlayer computer(file("computer.wav"), "test_out");
        soundtest::BackgroundPlayer microphone(file("microphone.wav"), "test_mic");
        std::this_thread::sleep_for(1500ms);
        send("status capture level computer");
        send("status capture level microphone");
        std::this_thread::sleep_for(500ms);
        // Each side's meter shows its own tone (half of full scale).
        EXPECT_NEAR(double(number("status capture level computer")) / 32768, 0.5, 0.05);
        EXPECT_NEAR(double(number("status capture level microphone")) / 32768, 0.5, 0.05);
        EXPECT_TRUE(computer.finish());
        EXPECT_TRUE(microphone.finish());
    }
    const std::vector<float> x = stopAndRead();
    const soundtest::LoudPart loud = soundtest::loudPart(x, 0.1f);
    ASSERT_GT(loud.last - loud.first, size_t(3 * Rate));
    const size_t from = loud.first + Rate / 2, to = loud.last - Rate / 2;
    EXPECT_NEAR(level(x, from, to, ComputerHz), 0.5, 0.05);
    EXPECT_NEAR(level(x, from, to, MicrophoneHz), 0.5, 0.05);
    // Before anything played, the take is silence from both sides.
    EXPECT_LT(amplitude(x, Rate / 10, Rate / 2, MicrophoneHz), 0.001);
}

// The microphone hears exactly what the output plays, at the same moment, its
// channels swapped: a click on the left of the computer's side is on the right
// of the microphone's, and the two clicks of the take are apart by how far the
// sides are. The player starts before the take and plays silence first, so that
// no player starting moves the output's timing meanwhile.
TEST_F(MciCallSound, TheSidesAreOnOneTimeline) {
    if (skipped)
        return;
    const int module = loadModule(
        {"module-remap-source", "master=test_out.monitor", "source_name=test_voice",
         "master_channel_map=front-right,front-left", "channel_map=front-left,front-right",
         "source_properties=device.description=Test-Voice"});
    ASSERT_GE(module, 0);
    modules.push_back(module);
    ASSERT_TRUE(soundtest::pactl({"set-default-source", "test_voice"}));
    // Four seconds of silence, then clicks of 2 ms at 0.4 on the left, a second apart.
    ASSERT_TRUE(soundtest::synthesize(
        file("clicks.wav"), {"synth", "0.002", "square", "0", "vol", "0.4", "pad", "0", "0.998",
                             "repeat", "8", "remix", "1", "0", "pad", "4", "0"}));
    soundtest::BackgroundPlayer clicks(file("clicks.wav"), "test_out");
    std::this_thread::sleep_for(1s);
    startRecording();
    EXPECT_TRUE(clicks.finish());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(send("stop capture").code, 0);
    const fs::path take = folder / "take.wav";
    EXPECT_EQ(send("save capture " + take.string()).code, 0);
    const soundtest::Samples samples = soundtest::readSamples(QString::fromStdString(take));
    ASSERT_FALSE(samples.interleaved.empty());
    const std::vector<size_t> computer = onsets(samples.channel(0), 0.2f, Rate / 2);
    const std::vector<size_t> microphone = onsets(samples.channel(1), 0.2f, Rate / 2);
    ASSERT_EQ(computer.size(), 9u);
    ASSERT_EQ(microphone.size(), 9u);
    double worst = 0;
    for (size_t i = 0; i < computer.size(); ++i)
        worst = std::max(worst, std::abs(double(microphone[i]) - double(computer[i])) / Rate);
    EXPECT_LT(worst, 0.010);
    std::cout << "the same click on both sides: apart by at most " << worst * 1000 << " ms\n";
}

// A microphone whose clock runs 0.1 % fast: a pipe the test feeds with 44,144
// frames for each second of the steady clock, with a click at the start of each.
TEST_F(MciCallSound, AMicrophoneWithAFastClockStaysOnTheTakesClock) {
    if (skipped)
        return;
    // PipeWire's pipe source reads the pipe at the pace of its own graph, and
    // what the test writes beyond that waits in the pipe: no clock runs fast there.
    QString info;
    ASSERT_TRUE(soundtest::pactl({"info"}, &info));
    if (info.contains("PipeWire"))
        GTEST_SKIP() << "the server's pipe source keeps its own clock";
    const fs::path fifo = folder / "microphone.fifo";
    const int module =
        loadModule({"module-pipe-source", "source_name=test_fast",
                    "file=" + QString::fromStdString(fifo.string()), "format=s16le", "rate=44100",
                    "channels=2", "source_properties=device.description=Fast-Microphone"});
    ASSERT_GE(module, 0);
    modules.push_back(module);
    ASSERT_TRUE(soundtest::pactl({"set-default-source", "test_fast"}));
    const int pipe = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(pipe, 0);
    std::atomic<bool> feeding{true};
    constexpr int FastRate = 44144;
    std::thread feeder([&] {
        const auto start = std::chrono::steady_clock::now();
        int64_t written = 0;
        std::vector<int16_t> frames;
        while (feeding) {
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const auto due = int64_t(seconds * FastRate);
            frames.clear();
            for (; written < due; ++written) {
                const int16_t sample = written % FastRate < 88 ? 13000 : 0;
                frames.push_back(sample);
                frames.push_back(sample);
            }
            if (!frames.empty() &&
                ::write(pipe, frames.data(), frames.size() * 2) != ssize_t(frames.size() * 2))
                break;
            std::this_thread::sleep_for(10ms);
        }
    });
    startRecording();
    EXPECT_TRUE(soundtest::waitFor(
        [] { return send("status capture input microphone").reply == "Fast-Microphone"; }, 2000));
    std::this_thread::sleep_for(26s);
    const std::vector<float> x = stopAndRead();
    feeding = false;
    feeder.join();
    ::close(pipe);
    const std::vector<size_t> clicks = onsets(x, 0.2f, Rate / 2);
    ASSERT_GE(clicks.size(), 24u);
    // From the tenth click on, the resampling has learnt the clock: a second of
    // the steady clock is a second of the take. Unresampled, fifteen seconds
    // would come out 15 ms long.
    const size_t first = 9, last = clicks.size() - 1;
    const double span = double(clicks[last] - clicks[first]) / Rate;
    const double drift = span - double(last - first);
    EXPECT_LT(std::abs(drift), 0.005) << "over " << last - first << " s";
    std::cout << "a microphone 0.1 % fast, over " << last - first
              << " s after it was learnt: " << drift * 1000 << " ms off\n";
}

// The microphone goes away mid-take and comes back: silence on its side in
// between (never another input, though the same tone still plays into the
// output it heard), a notice each time, and the take goes on throughout.
TEST_F(MciCallSound, AMicrophoneThatGoesAwayAndComesBack) {
    if (skipped)
        return;
    int module = addMicrophone();
    ASSERT_TRUE(soundtest::makeTone(file("computer.wav"), 9, ComputerHz));
    ASSERT_TRUE(soundtest::makeTone(file("microphone.wav"), 9, MicrophoneHz));
    startRecording();
    soundtest::BackgroundPlayer computer(file("computer.wav"), "test_out");
    soundtest::BackgroundPlayer microphone(file("microphone.wav"), "test_mic");
    std::this_thread::sleep_for(2500ms);
    ASSERT_TRUE(soundtest::pactl({"unload-module", QString::number(module)}));
    modules.clear();
    const auto goneAt = std::chrono::steady_clock::now();
    EXPECT_TRUE(soundtest::waitFor(
        [] {
            return send("status capture notice")
                .reply.starts_with("The microphone Test-Voice "
                                   "went away");
        },
        1000))
        << send("status capture notice").reply;
    EXPECT_EQ(send("status capture input microphone").reply, "");
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(send("status capture mode").reply, "recording");
    const auto backAt = std::chrono::steady_clock::now();
    module = addMicrophone();
    EXPECT_TRUE(soundtest::waitFor(
        [] { return send("status capture input microphone").reply == "Test-Voice"; }, 1000));
    std::this_thread::sleep_for(2500ms);
    const auto stoppedAt = std::chrono::steady_clock::now();
    const std::vector<float> x = stopAndRead();
    ASSERT_FALSE(x.empty());
    // Placed by the time from the take's end, which is when it was stopped.
    auto sampleAt = [&](std::chrono::steady_clock::time_point at) {
        const double before = std::chrono::duration<double>(stoppedAt - at).count();
        return size_t(std::max(0.0, double(x.size()) - before * Rate));
    };
    const size_t gone = sampleAt(goneAt), back = sampleAt(backAt);
    const size_t end = x.size() - Rate / 5;
    EXPECT_GT(level(x, gone - 2 * Rate, gone - Rate / 5, MicrophoneHz), 0.4);
    EXPECT_LT(level(x, gone + Rate / 2, back - Rate / 5, MicrophoneHz), 0.001);
    EXPECT_GT(level(x, back + Rate, end, MicrophoneHz), 0.4);
    // The computer's side throughout.
    EXPECT_GT(level(x, gone - 2 * Rate, end, ComputerHz), 0.4);
}

} // namespace
