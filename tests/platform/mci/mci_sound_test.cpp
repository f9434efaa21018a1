// Recording and playing through a real sound server: the private one that the
// test run starts (PULSE_SERVER and friends), or one of the test's own.
#include "MciTestSupport.h"
#include "SoundTestSupport.h"

#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <iostream>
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

// How much longer the take runs than the noise it holds, from the first piece of
// the noise found to the last: the take's length against the time that the noise
// played, however late its first input came.
double takeBeyondNoiseMs(const std::vector<long>& offsets, size_t block, int rate) {
    const auto found = [](long o) { return o >= 0; };
    const auto first = std::find_if(offsets.begin(), offsets.end(), found);
    const auto last = std::find_if(offsets.rbegin(), offsets.rend(), found);
    if (first == offsets.end())
        return 0;
    const double inTake = double(std::distance(first, last.base()) - 1) * double(block);
    return 1000.0 * (inTake - double(*last - *first)) / rate;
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

    // Records what the computer plays (or the default input) while the tone is
    // played into the default output.
    void recordTone(const std::string& alias, const Format& format,
                    const std::string& input = "monitor") {
        ASSERT_EQ(send("open new type waveaudio alias " + alias).code, 0);
        ASSERT_EQ(send("seek " + alias + " to start").code, 0);
        ASSERT_EQ(send(format.setCommand(alias)).code, 0);
        ASSERT_EQ(send("set " + alias + " input " + input).code, 0);
        ASSERT_EQ(send("record " + alias).code, 0);
        EXPECT_TRUE(soundtest::waitFor(
            [&] { return send("status " + alias + " ready").reply == "true"; }, 3000));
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
    ASSERT_EQ(send(format.setCommand("listener") + " input monitor").code, 0);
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

// The default input is a silent stand-in for a microphone; the tone plays to the
// default output.
TEST_F(MciSound, RecordsWhatIsPlayedOrTheDefaultInputAsChosen) {
    const struct {
        const char* input;
        const char* name;
        bool hearsTheTone;
    } cases[] = {
        {"monitor", "Monitor of Test-Output", true},
        {"default", "Monitor of Test-Microphone", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        recordTone("capture", Format{44100, 2, 16}, c.input);
        std::string name;
        soundtest::waitFor(
            [&] { return !(name = send("status capture input name").reply).empty(); }, 2000);
        EXPECT_EQ(name, c.name);
        const fs::path file = folder / "take.wav";
        ASSERT_EQ(send("save capture " + file.string()).code, 0);
        SF_INFO info;
        const std::vector<float> samples = firstChannel(file, info);
        ASSERT_GT(samples.size(), size_t(44100));
        float peak = 0;
        for (float x : samples)
            peak = std::max(peak, std::fabs(x));
        if (c.hearsTheTone)
            EXPECT_GT(peak, 0.4f);
        else
            EXPECT_LT(peak, 0.001f);
        ASSERT_EQ(send("close capture").code, 0);
    }
}

// Two equal channels folded into one must not come out louder than either.
TEST_F(MciSound, MonoTakeOfALoudStereoToneKeepsItsPeak) {
    const QString loud = QString::fromStdString((folder / "loud.wav").string());
    ASSERT_TRUE(soundtest::synthesize(loud, {"synth", "1", "sine", "997", "vol", "0.9"}));
    tone = loud.toStdString();
    recordTone("capture", Format{44100, 1, 16});
    const fs::path file = folder / "mono.wav";
    ASSERT_EQ(send("save capture " + file.string()).code, 0);
    SF_INFO info;
    const std::vector<float> samples = firstChannel(file, info);
    ASSERT_EQ(info.channels, 1);
    float peak = 0;
    size_t clipped = 0;
    for (float x : samples) {
        peak = std::max(peak, std::fabs(x));
        clipped += std::fabs(x) > 0.999f;
    }
    EXPECT_NEAR(peak, 0.9, 0.02);
    EXPECT_EQ(clipped, 0u);
}

// The default output changes in the middle of a take to a second output that plays
// another tone: the take goes on with it.
TEST_F(MciSound, FollowsTheDefaultOutputIntoTheSameTake) {
    constexpr double SecondHz = 1499;
    const QString first = QString::fromStdString((folder / "first.wav").string());
    const QString other = QString::fromStdString((folder / "second.wav").string());
    ASSERT_TRUE(soundtest::makeTone(first, 3.5, ToneHz));
    ASSERT_TRUE(soundtest::makeTone(other, 3.5, SecondHz));

    const Format format{44100, 1, 16};
    ASSERT_EQ(send("open new type waveaudio alias capture").code, 0);
    ASSERT_EQ(send(format.setCommand("capture") + " input monitor").code, 0);
    {
        // Both play before the take starts: PipeWire may link a new player to the
        // default output for a moment before it reaches its own.
        soundtest::BackgroundPlayer playsFirst(first, "test_out");
        soundtest::BackgroundPlayer playsSecond(other, "test_second");
        std::this_thread::sleep_for(300ms);
        ASSERT_EQ(send("record capture").code, 0);
        std::this_thread::sleep_for(1000ms);
        ASSERT_TRUE(soundtest::pactl({"set-default-sink", "test_second"}));
        EXPECT_TRUE(soundtest::waitFor(
            [] { return send("status capture input name").reply == "Monitor of Second-Output"; },
            2000));
        std::this_thread::sleep_for(1000ms);
        EXPECT_EQ(send("status capture mode").reply, "recording");
        ASSERT_EQ(send("stop capture").code, 0);
        soundtest::pactl({"set-default-sink", "test_out"});
    }
    const fs::path file = folder / "followed.wav";
    ASSERT_EQ(send("save capture " + file.string()).code, 0);
    SF_INFO info;
    const std::vector<float> x = firstChannel(file, info);
    ASSERT_FALSE(x.empty());

    // Each 10 ms of the take is the first tone, the second, silence or a mix.
    enum Piece { First, Second, Silent, Other };
    const size_t step = size_t(format.rate / 100);
    std::vector<Piece> pieces;
    for (size_t at = 1; at + step <= x.size(); at += step) {
        const soundtest::ToneLevel level =
            soundtest::measureTone(x.data() + at - 1, step + 1, format.rate);
        // Counting crossings in 10 ms gives the frequency to within 100 Hz.
        pieces.push_back(level.rms < 0.01                       ? Silent
                         : std::fabs(level.hz - ToneHz) < 150   ? First
                         : std::fabs(level.hz - SecondHz) < 150 ? Second
                                                                : Other);
    }
    // Shown when a check fails: "F119 s2 S80" is 1.19 s of the first tone, 20 ms
    // of silence, 0.8 s of the second.
    std::string runs;
    for (size_t i = 0; i < pieces.size();) {
        size_t j = i;
        while (j < pieces.size() && pieces[j] == pieces[i])
            ++j;
        runs += "FSs?"[pieces[i]] + std::to_string(j - i) + " ";
        i = j;
    }
    SCOPED_TRACE(runs);
    const auto firstTone = std::find(pieces.begin(), pieces.end(), First);
    const auto lastFirst = std::find(pieces.rbegin(), pieces.rend(), First).base();
    const auto secondTone = std::find(lastFirst, pieces.end(), Second);
    ASSERT_NE(firstTone, pieces.end()) << "the first tone is missing";
    ASSERT_NE(secondTone, pieces.end()) << "the second tone is missing";
    // On PipeWire the null sinks glitch now and then, and a 10 ms piece across a
    // glitch can count crossings like the second tone; the second tone itself
    // lasts longer than one piece.
    EXPECT_EQ(std::search_n(firstTone, lastFirst, 3, Second), lastFirst)
        << "the second tone came before the end of the first";
    EXPECT_GT(std::count(firstTone, lastFirst, First), 80) << "less than 0.8 s of the first tone";
    const auto lastSecond = std::find(pieces.rbegin(), pieces.rend(), Second).base();
    EXPECT_GT(std::count(secondTone, lastSecond, Second), 80)
        << "less than 0.8 s of the second tone";
    const auto silent = std::count(lastFirst, secondTone, Silent);
    std::cout << "silence at the change of output: " << silent * 10 << " ms, dropouts "
              << send("status capture dropouts").reply << "\n";
    // One period of the server's output, which our capture asks to be 50 ms at most.
    EXPECT_LE(silent, 5);
}

// An output that nobody listens to yet, which a test may take away; unloaded when
// the test ends.
class ExtraOutput {
public:
    ExtraOutput(const QString& name, int rate) : m_name(name) {
        soundtest::pactl({"load-module", "module-null-sink", "sink_name=" + name,
                          "rate=" + QString::number(rate), "channels=2",
                          "sink_properties=device.description=" + name},
                         &m_module);
        soundtest::waitFor(
            [&] {
                return soundtest::pactl({"list", "short", "sources"}, &m_seen) &&
                       m_seen.contains(name + ".monitor");
            },
            3000);
    }
    ~ExtraOutput() { remove(); }
    ExtraOutput(const ExtraOutput&) = delete;
    ExtraOutput& operator=(const ExtraOutput&) = delete;

    bool loaded() const { return !m_module.isEmpty() && m_seen.contains(m_name + ".monitor"); }
    // Takes the output away as unplugging it would.
    bool remove() {
        if (m_module.isEmpty())
            return true;
        const bool done = soundtest::pactl({"unload-module", m_module});
        m_module.clear();
        return done;
    }

private:
    QString m_name;
    QString m_module;
    QString m_seen;
};

// How many paused streams of ours stand by on an output's monitor.
int standbyStreamsOn(const QString& output) {
    QString sources, outputs;
    if (!soundtest::pactl({"list", "short", "sources"}, &sources) ||
        !soundtest::pactl({"list", "source-outputs"}, &outputs))
        return -1;
    QString index;
    for (const QString& line : sources.split('\n')) {
        const QStringList fields = line.split('\t');
        if (fields.size() > 1 && fields[1] == output + ".monitor")
            index = fields[0];
    }
    int count = 0;
    for (const QString& block : outputs.split("Source Output #")) {
        if (block.contains(QRegularExpression("\\n\\s*Source: " + index + "\\n")) &&
            block.contains("media.name = \"Standby\""))
            ++count;
    }
    return count;
}

// While the output is recorded, an idle output stands by (a player moved there must
// not render ahead of the take), and one that plays does not: its own players set its
// pace, and a paused stream there would only cost.
TEST_F(MciSound, StandsByOnlyOnIdleOutputs) {
    const QString tone = QString::fromStdString((folder / "other.wav").string());
    ASSERT_TRUE(soundtest::synthesize(tone, {"synth", "20", "sine", "500", "vol", "0.3"}));
    ExtraOutput idle("test_idle", 44100);
    ExtraOutput playing("test_playing", 44100);
    ASSERT_TRUE(idle.loaded() && playing.loaded());
    ASSERT_EQ(send("open new type waveaudio alias capture").code, 0);
    ASSERT_EQ(send(Format{44100, 2, 16}.setCommand("capture") + " input monitor").code, 0);
    ASSERT_EQ(send("record capture").code, 0);
    EXPECT_TRUE(soundtest::waitFor([] { return standbyStreamsOn("test_idle") == 1; }, 3000));
    EXPECT_TRUE(soundtest::waitFor([] { return standbyStreamsOn("test_playing") == 1; }, 3000));
    {
        soundtest::BackgroundPlayer player(tone, "test_playing");
        EXPECT_TRUE(soundtest::waitFor([] { return standbyStreamsOn("test_playing") == 0; }, 5000))
            << "a paused stream holds an output that plays to the take's pace";
        EXPECT_EQ(standbyStreamsOn("test_idle"), 1);
        EXPECT_EQ(standbyStreamsOn("test_out"), 0) << "the recorded output stands by";
    }
    EXPECT_TRUE(soundtest::waitFor([] { return standbyStreamsOn("test_playing") == 1; }, 5000))
        << "an output that stopped playing does not stand by again";
    ASSERT_EQ(send("stop capture").code, 0);
    ASSERT_EQ(send("close capture").code, 0);
}

// An ordinary player (the server's default buffer, no output of its own) goes along
// when the default output changes to one that nobody listened to, which may render
// seconds ahead: the take goes on with it and keeps what it played, measured by
// finding each 10 ms of the take in the noise that was played (below 4 kHz, so
// that it still matches after PipeWire resampled it).
TEST_F(MciSound, SwitchOfTheDefaultOutputWithThePlayerMovedLosesAtMost100ms) {
    const QString noise = QString::fromStdString((folder / "noise.wav").string());
    ASSERT_TRUE(soundtest::synthesize(
        noise, {"synth", "6", "whitenoise", "lowpass", "4000", "vol", "0.5"}));
    const Format format{44100, 2, 16};
    // The device's own pace, and the command line's fragments of a second: at that
    // pace what the server held of the old output may still go missing or come
    // twice (not yet bounded), but no silence may stand for it.
    for (const int paceMs : {0, 1000}) {
        SCOPED_TRACE(paceMs);
        ExtraOutput headphones("test_headphones", 44100);
        ASSERT_TRUE(headphones.loaded());
        ASSERT_EQ(send("open new type waveaudio alias capture").code, 0);
        ASSERT_EQ(send(format.setCommand("capture") + " input monitor").code, 0);
        if (paceMs > 0)
            ASSERT_EQ(send("set capture latency " + std::to_string(paceMs)).code, 0);
        ASSERT_EQ(send("record capture").code, 0);
        // The take's time, from its first input (a fragment of it) to the stop.
        ASSERT_TRUE(soundtest::waitFor([] { return number("status capture length") > 0; }, 3000));
        const auto started = std::chrono::steady_clock::now();
        const long long atStart = number("status capture length");
        {
            soundtest::BackgroundPlayer player(noise, {});
            std::this_thread::sleep_for(2000ms);
            ASSERT_TRUE(soundtest::pactl({"set-default-sink", "test_headphones"}));
            std::this_thread::sleep_for(2500ms);
            EXPECT_EQ(send("status capture input name").reply, "Monitor of test_headphones");
            ASSERT_EQ(send("stop capture").code, 0);
            soundtest::pactl({"set-default-sink", "test_out"});
        }
        const double wallMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count();
        const fs::path file = folder / "switched.wav";
        ASSERT_EQ(send("save capture " + file.string()).code, 0);
        const long long silenceMs = number("status capture dropout length");
        const long long lengthMs = number("status capture length") - atStart;
        ASSERT_EQ(send("close capture").code, 0);
        SF_INFO info;
        const std::vector<float> take = firstChannel(file, info);
        const std::vector<float> played = soundtest::readSamples(noise).channel(0);
        const size_t block = size_t(format.rate / 100);
        const std::vector<long> offsets = soundtest::alignBlocks(take, played, block);
        const long found =
            long(std::count_if(offsets.begin(), offsets.end(), [](long o) { return o >= 0; }));
        ASSERT_GT(found, 150) << "less than 1.5 s of the noise is in the take";
        const double lostMs =
            1000.0 * double(soundtest::missingFromTake(offsets, block)) / format.rate;
        const double beyondMs = takeBeyondNoiseMs(offsets, block, format.rate);
        std::cout << "pace " << paceMs << " ms: lost at the change of output: " << lostMs << " ms, "
                  << silenceMs << " ms of silence, take " << lengthMs << " ms in " << wallMs
                  << " ms, " << beyondMs << " ms beyond the noise\n";
        // Nothing was lost at the server: no silence stands for it.
        EXPECT_LE(silenceMs, 100);
        if (paceMs > 0)
            continue;
        EXPECT_LE(lostMs, 100);
        EXPECT_LE(std::abs(beyondMs), 100) << "the take is not as long as the time";
    }
}

// A capture under way takes a new fragment at once: with a large one the take
// grows in a few large steps (on an output of its own, which nothing else keeps at a
// smaller pace than the capture asks). The server then holds up to a fragment of input at
// any moment; the stop collects it, so the take reaches the stop: its growth since
// the switch matches the time, and the tone, still playing, is in its last moments.
TEST_F(MciSound, TakeWithLargeFragmentsReachesTheStop) {
    const QString longTone = QString::fromStdString((folder / "long.wav").string());
    ASSERT_TRUE(soundtest::synthesize(longTone, {"synth", "12", "sine", "997", "vol", "0.5"}));
    const Format format{44100, 2, 16};
    const struct {
        int fragmentMs;
        int mostSteps; // of the take's length in 3.3 s
    } cases[] = {{0, 1000}, {1000, 10}, {2000, 6}};
    ExtraOutput output("test_large", 44100);
    ASSERT_TRUE(output.loaded());
    ASSERT_TRUE(soundtest::pactl({"set-default-sink", "test_large"}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fragmentMs);
        ASSERT_EQ(send("open new type waveaudio alias capture").code, 0);
        ASSERT_EQ(send(format.setCommand("capture") + " input monitor").code, 0);
        soundtest::BackgroundPlayer player(longTone, {});
        ASSERT_EQ(send("record capture").code, 0);
        ASSERT_TRUE(soundtest::waitFor([] { return number("status capture length") > 0; }, 4000));
        std::this_thread::sleep_for(500ms);
        ASSERT_EQ(send("set capture latency " + std::to_string(c.fragmentMs)).code, 0);
        const auto switched = std::chrono::steady_clock::now();
        const long long atSwitch = number("status capture length");
        long long seen = atSwitch;
        int steps = 0;
        while (std::chrono::steady_clock::now() - switched < 3300ms) {
            std::this_thread::sleep_for(20ms);
            const long long now = number("status capture length");
            steps += now != seen;
            seen = now;
        }
        const double wallMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - switched)
                .count();
        ASSERT_EQ(send("stop capture").code, 0);
        const long long lengthMs = number("status capture length") - atSwitch;
        std::cout << "fragments of " << c.fragmentMs << " ms: " << steps << " steps, take "
                  << lengthMs << " ms in " << wallMs << " ms\n";
        EXPECT_LE(steps, c.mostSteps) << "the new fragment was not taken";
        EXPECT_NEAR(double(lengthMs), wallMs, 150) << "the end of the take is missing";
        const fs::path file = folder / "large.wav";
        ASSERT_EQ(send("save capture " + file.string()).code, 0);
        ASSERT_EQ(send("close capture").code, 0);
        SF_INFO info;
        const std::vector<float> take = firstChannel(file, info);
        const size_t tail = size_t(format.rate / 10);
        ASSERT_GT(take.size(), tail);
        const soundtest::ToneLevel end =
            soundtest::measureTone(take.data() + take.size() - tail, tail, format.rate);
        EXPECT_GT(end.rms, 0.2) << "the take's last 100 ms are not the tone";
    }
    soundtest::pactl({"set-default-sink", "test_out"});
}

// The output being recorded goes away (headphones unplugged) while another one is
// there, at the server's rate and at another: the take goes on with the other
// output, the time in between is silence that is counted, nothing of what the
// player played before or after is missing, and the take is as long as the time.
TEST_F(MciSound, OutputGoneWithAnotherPresentGoesOnWithSilenceOfTheGap) {
    const QString noise = QString::fromStdString((folder / "noise.wav").string());
    ASSERT_TRUE(soundtest::synthesize(
        noise, {"synth", "5", "whitenoise", "lowpass", "4000", "vol", "0.5"}));
    const Format format{44100, 2, 16};
    // Outputs at either rate, at the device's own pace and the command line's; at
    // that pace what the server held of the old output may still go missing, or
    // come twice (not yet bounded), but only the gap may be silence.
    const std::pair<int, int> cases[] = {{44100, 0}, {48000, 0}, {44100, 1000}, {48000, 1000}};
    for (const auto& [rate, paceMs] : cases) {
        SCOPED_TRACE(rate);
        SCOPED_TRACE(paceMs);
        ExtraOutput headphones("test_headphones", rate);
        ASSERT_TRUE(headphones.loaded());
        ASSERT_TRUE(soundtest::pactl({"set-default-sink", "test_headphones"}));
        ASSERT_EQ(send("open new type waveaudio alias capture").code, 0);
        ASSERT_EQ(send(format.setCommand("capture") + " input monitor").code, 0);
        if (paceMs > 0)
            ASSERT_EQ(send("set capture latency " + std::to_string(paceMs)).code, 0);
        ASSERT_EQ(send("record capture").code, 0);
        // A new output that nobody listened to hands its first input over late.
        ASSERT_TRUE(soundtest::waitFor([] { return number("status capture length") > 0; }, 3000));
        const auto started = std::chrono::steady_clock::now();
        const long long atStart = number("status capture length");
        std::chrono::steady_clock::duration reconnected{};
        {
            soundtest::BackgroundPlayer player(noise, {});
            std::this_thread::sleep_for(1500ms);
            const auto removed = std::chrono::steady_clock::now();
            ASSERT_TRUE(headphones.remove());
            EXPECT_TRUE(soundtest::waitFor(
                [] {
                    const std::string name = send("status capture input name").reply;
                    return !name.empty() && name != "Monitor of test_headphones";
                },
                3000));
            EXPECT_TRUE(soundtest::waitFor(
                [] { return !send("status capture notice").reply.empty(); }, 3000));
            reconnected = std::chrono::steady_clock::now() - removed;
            std::this_thread::sleep_for(1500ms);
            EXPECT_EQ(send("status capture mode").reply, "recording");
            ASSERT_EQ(send("stop capture").code, 0);
        }
        const double wallMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count();
        soundtest::pactl({"set-default-sink", "test_out"});
        const std::string notice = send("status capture notice").reply;
        EXPECT_EQ(notice.rfind("test_headphones went away; recording ", 0), 0u) << notice;
        EXPECT_NE(notice.find(" s of silence inserted"), std::string::npos) << notice;
        EXPECT_GE(number("status capture dropouts"), 1);
        const long long silenceMs = number("status capture dropout length");
        const long long lengthMs = number("status capture length") - atStart;
        const fs::path file = folder / "unplugged.wav";
        ASSERT_EQ(send("save capture " + file.string()).code, 0);
        ASSERT_EQ(send("close capture").code, 0);
        SF_INFO info;
        const std::vector<float> take = firstChannel(file, info);
        const std::vector<float> played = soundtest::readSamples(noise).channel(0);
        const size_t block = size_t(format.rate / 100);
        const std::vector<long> offsets = soundtest::alignBlocks(take, played, block);
        const double lostMs =
            1000.0 * double(soundtest::missingFromTake(offsets, block)) / format.rate;
        const double beyondMs = takeBeyondNoiseMs(offsets, block, format.rate);
        std::cout << rate << " Hz, pace " << paceMs << " ms: reconnected after "
                  << std::chrono::duration<double, std::milli>(reconnected).count()
                  << " ms (polled), " << silenceMs << " ms of silence inserted, " << lostMs
                  << " ms of the noise lost, take " << lengthMs << " ms in " << wallMs << " ms, "
                  << beyondMs << " ms beyond the noise\n";
        EXPECT_LE(silenceMs, 100);
        if (paceMs > 0)
            continue;
        EXPECT_LE(lostMs, 150) << "audio went missing uncounted";
        EXPECT_LE(std::abs(beyondMs), 150) << "the take is not as long as the noise played";
        // PipeWire hands input over in pieces of 50 ms, so the length read at the stop
        // may be a piece behind.
        EXPECT_NEAR(double(lengthMs), wallMs, 200) << "the take's time stood still";
    }
}

// A tone at half of full scale reads about half of full scale on every channel.
TEST_F(MciSound, LevelAnswersToAPlayedTone) {
    for (const Format& format :
         {Format{44100, 2, 16}, Format{11025, 1, 16}, Format{22050, 2, 8}, Format{11025, 1, 8}}) {
        SCOPED_TRACE(format.setCommand("capture"));
        ASSERT_EQ(send("open new type waveaudio alias capture").code, 0);
        ASSERT_EQ(send(format.setCommand("capture")).code, 0);
        ASSERT_EQ(send("set capture input monitor").code, 0);
        ASSERT_EQ(send("record capture").code, 0);
        std::this_thread::sleep_for(300ms);
        const long long quiet = number("status capture level");
        std::thread player([this] { soundtest::play(QString::fromStdString(tone.string())); });
        long long loudest[2] = {0, 0};
        const auto until = std::chrono::steady_clock::now() + 1200ms;
        while (std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(100ms);
            const long long level = number("status capture level");
            loudest[0] = std::max(loudest[0], format.channels == 2 ? level >> 16 : level);
            loudest[1] = std::max(loudest[1], level & 0xffff);
        }
        player.join();
        ASSERT_EQ(send("close capture").code, 0);

        const long long half = format.bits == 16 ? 16384 : 64;
        EXPECT_LT(quiet, half / 10) << "nothing played yet";
        EXPECT_NEAR(loudest[0], half, half / 10) << "left or mono";
        EXPECT_NEAR(loudest[1], half, half / 10) << "right or mono";
    }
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
    ASSERT_EQ(send("set capture input monitor").code, 0);
    ASSERT_EQ(send("record capture").code, 0);
    std::this_thread::sleep_for(600ms);
    ASSERT_GT(number("status capture length"), 0);

    const int pid = server->pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);

    // The take waits a minute for the server to come back.
    const auto killed = std::chrono::steady_clock::now();
    std::string mode = "recording";
    while (mode == "recording" && std::chrono::steady_clock::now() - killed < 70s) {
        std::this_thread::sleep_for(50ms);
        mode = send("status capture mode").reply;
    }
    EXPECT_EQ(mode, "stopped");
    EXPECT_GE(std::chrono::steady_clock::now() - killed, 59s);
    EXPECT_EQ(send("status capture fault").reply, "The sound server went away while recording.");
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

// The server goes away in the middle of a take (restarted, updated) and comes back
// within a minute: the take goes on, the time between is silence that is counted,
// and what is played afterwards is recorded.
TEST_F(MciSoundServerLoss, ServerThatComesBackGoesOnInTheSameTake) {
    ASSERT_EQ(send("open new type waveaudio alias capture").code, 0);
    ASSERT_EQ(send(Format{44100, 2, 16}.setCommand("capture") + " input monitor").code, 0);
    ASSERT_EQ(send("record capture").code, 0);
    ASSERT_TRUE(soundtest::waitFor([] { return number("status capture length") > 0; }, 3000));
    const auto started = std::chrono::steady_clock::now();
    const long long atStart = number("status capture length");
    std::this_thread::sleep_for(1000ms);
    const auto gone = std::chrono::steady_clock::now();
    server->stop();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(send("status capture mode").reply, "recording");
    ASSERT_TRUE(server->start()) << "the test's own sound server did not come back";
    EXPECT_TRUE(
        soundtest::waitFor([] { return !send("status capture notice").reply.empty(); }, 5000));
    const double backMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - gone).count();
    EXPECT_EQ(send("status capture mode").reply, "recording");
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(soundtest::play(QString::fromStdString(tone.string())));
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(send("stop capture").code, 0);
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    const std::string notice = send("status capture notice").reply;
    EXPECT_EQ(notice.rfind("The sound server went away; recording Test-Output from ", 0), 0u)
        << notice;
    EXPECT_EQ(number("status capture dropouts"), 1);
    const long long silenceMs = number("status capture dropout length");
    const long long lengthMs = number("status capture length") - atStart;
    std::cout << "server back and recorded again after " << backMs << " ms (polled), " << silenceMs
              << " ms of silence inserted, take " << lengthMs << " ms in " << wallMs << " ms\n";
    EXPECT_GT(silenceMs, 1500);
    EXPECT_LT(silenceMs, backMs + 100);
    EXPECT_NEAR(double(lengthMs), wallMs, 250) << "the take's time stood still";
    const fs::path file = folder / "went-on.wav";
    ASSERT_EQ(send("save capture " + file.string()).code, 0);
    SF_INFO info;
    const ToneCheck heard = analyse(firstChannel(file, info), 44100);
    EXPECT_NEAR(heard.seconds, ToneSeconds, 0.03) << "the tone after the server came back";
    EXPECT_NEAR(heard.hz, ToneHz, 5);
}

// The first take on a server that has just started: a tone at 0.9 of full scale
// played from the take's start gives no sample beyond 0.9 in its first second.
TEST_F(MciSoundServerLoss, FirstTakeOnAFreshServerHasNothingBeyondTheTone) {
    const QString loud = QString::fromStdString((folder / "loud.wav").string());
    ASSERT_TRUE(soundtest::synthesize(loud, {"synth", "1.5", "sine", "997", "vol", "0.9"}));
    for (const Format& format : {Format{44100, 1, 16}, Format{44100, 2, 16}}) {
        SCOPED_TRACE(format.setCommand("capture"));
        server->stop();
        ASSERT_TRUE(server->start()) << "the test's own sound server did not start";
        ASSERT_EQ(send("open new type waveaudio alias capture").code, 0);
        ASSERT_EQ(send(format.setCommand("capture") + " input monitor").code, 0);
        soundtest::BackgroundPlayer player(loud, "test_out");
        ASSERT_EQ(send("record capture").code, 0);
        ASSERT_TRUE(
            soundtest::waitFor([] { return send("status capture ready").reply == "true"; }, 3000));
        std::this_thread::sleep_for(1300ms);
        ASSERT_EQ(send("stop capture").code, 0);
        const fs::path file = folder / "first.wav";
        ASSERT_EQ(send("save capture " + file.string()).code, 0);
        ASSERT_EQ(send("close capture").code, 0);
        const soundtest::Samples take =
            soundtest::readSamples(QString::fromStdString(file.string()));
        ASSERT_GT(take.interleaved.size(), size_t(format.rate * format.channels));
        float peak = 0;
        size_t beyond = 0;
        for (size_t i = 0; i < size_t(format.rate * format.channels); ++i) {
            peak = std::max(peak, std::fabs(take.interleaved[i]));
            beyond += std::fabs(take.interleaved[i]) > 0.92f;
        }
        EXPECT_EQ(beyond, 0u) << "peak " << peak;
        EXPECT_GT(peak, 0.85f) << "the tone is missing";
    }
}

// The output being recorded goes away and the server makes another one the
// default (PulseAudio first moves the recording to the default input on its own):
// the take goes on with the new output, never with the microphone.
TEST_F(MciSoundServerLoss, OutputGoneWithAnotherInItsPlaceGoesOnWithIt) {
    ASSERT_EQ(send("open new type waveaudio alias capture").code, 0);
    ASSERT_EQ(send(Format{44100, 1, 16}.setCommand("capture") + " input monitor").code, 0);
    // A default input that is no output's replacement, so that following the
    // output and being moved to the default input end in different places.
    ASSERT_TRUE(soundtest::pactl({"set-default-source", "test_second.monitor"}));
    ASSERT_EQ(send("record capture").code, 0);
    std::this_thread::sleep_for(500ms);
    QString module;
    ASSERT_TRUE(soundtest::pactl({"list", "short", "modules"}, &module));
    for (const QString& line : module.split('\n')) {
        if (line.contains("sink_name=test_out "))
            ASSERT_TRUE(soundtest::pactl({"unload-module", line.section('\t', 0, 0)}));
    }
    QString sink;
    EXPECT_TRUE(soundtest::waitFor(
        [&] {
            return soundtest::pactl({"get-default-sink"}, &sink) && !sink.isEmpty() &&
                   sink != "test_out";
        },
        3000));
    ASSERT_NE(sink, "test_second") << "the new output is the default input's: the test cannot "
                                      "tell following the output from falling back";
    QString sinks;
    ASSERT_TRUE(soundtest::pactl({"list", "sinks"}, &sinks));
    const qsizetype at = sinks.indexOf("Name: " + sink + "\n");
    ASSERT_GE(at, 0) << sinks.toStdString();
    const qsizetype described = sinks.indexOf("Description: ", at) + 13;
    const QString name =
        "Monitor of " + sinks.mid(described, sinks.indexOf('\n', described) - described);
    EXPECT_TRUE(soundtest::waitFor(
        [&] { return send("status capture input name").reply == name.toStdString(); }, 3000))
        << name.toStdString();
    // The server's own view: our recording is on that output's monitor.
    QString sources, outputs;
    ASSERT_TRUE(soundtest::pactl({"list", "short", "sources"}, &sources));
    ASSERT_TRUE(soundtest::pactl({"list", "source-outputs"}, &outputs));
    QString monitorIndex;
    for (const QString& line : sources.split('\n')) {
        if (line.section('\t', 1, 1) == sink + ".monitor")
            monitorIndex = line.section('\t', 0, 0);
    }
    EXPECT_TRUE(outputs.contains("Source: " + monitorIndex + "\n")) << outputs.toStdString();
    std::this_thread::sleep_for(700ms);
    ASSERT_TRUE(soundtest::play(QString::fromStdString(tone.string())));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(send("status capture mode").reply, "recording");
    EXPECT_EQ(send("status capture input lost").reply, "false");
    ASSERT_EQ(send("stop capture").code, 0);
    const fs::path file = folder / "went-on.wav";
    ASSERT_EQ(send("save capture " + file.string()).code, 0);
    SF_INFO info;
    const ToneCheck heard = analyse(firstChannel(file, info), 44100);
    EXPECT_NEAR(heard.seconds, ToneSeconds, 0.03) << "the tone on the new output is missing";
    EXPECT_NEAR(heard.hz, ToneHz, 5);
}

// The output being recorded goes away and no other output takes its place.
TEST_F(MciSoundServerLoss, OutputGoneStopsTheTakeAndSaysWhy) {
    ASSERT_EQ(send("open new type waveaudio alias capture").code, 0);
    ASSERT_EQ(send(Format{44100, 2, 16}.setCommand("capture") + " input monitor").code, 0);
    ASSERT_EQ(send("record capture").code, 0);
    std::this_thread::sleep_for(600ms);
    ASSERT_TRUE(soundtest::pactl({"unload-module", "module-null-sink"}));
    EXPECT_TRUE(
        soundtest::waitFor([] { return send("status capture mode").reply == "stopped"; }, 3000));
    EXPECT_EQ(send("status capture input lost").reply, "true");
    const long long ms = number("status capture length");
    EXPECT_GT(ms, 500);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(number("status capture length"), ms) << "the take went on";
    const fs::path file = folder / "kept.wav";
    ASSERT_EQ(send("save capture " + file.string()).code, 0);
    EXPECT_TRUE(readWave(file).ok);
}

} // namespace
