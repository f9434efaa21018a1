// Recording one program through a real sound server, with players that the
// server knows by the names "Alpha" and "Beta" (both report the binary pacat).
#include "MciTestSupport.h"
#include "SoundTestSupport.h"
#include "platform/mci/CommandLine.h"

#include <QProcess>
#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <iostream>
#include <numbers>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr double AlphaHz = 997;
constexpr double AlphaSecondHz = 661;
constexpr double BetaHz = 1499;
// Beta's tone is played at half of full scale (-6 dBFS). Summed into the take by
// mistake, even through a stream's volume of 1 %, it would stand far above this;
// what a take holds of a tone it never received is rounding noise, near -100 dBFS.
constexpr double NoTrace = 0.001; // -60 dBFS
constexpr double Present = 0.25;  // a tone of 0.5 after the server's resampling or mixing

const int Rate = 44100;
const std::string Stereo16 =
    "set capture alignment 4 bitspersample 16 samplespersec 44100 channels 2 bytespersec 176400";

// A player the server knows by the name given.
class Player {
public:
    Player(const QString& name, const fs::path& file, const QString& sink = "test_out") {
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start("paplay", {"--client-name=" + name, "--latency-msec=40", "-d", sink,
                                   QString::fromStdString(file.string())});
        m_process.waitForStarted();
    }
    ~Player() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    bool finish() { return m_process.waitForFinished(20000) && m_process.exitCode() == 0; }

private:
    QProcess m_process;
};

// Amplitude of one frequency in x[from, to), Hann-windowed so that another tone
// or the edges of this one do not leak into it.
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

// Amplitudes of one frequency in the 100 ms pieces of x[from, to), sorted: a
// glitch of the server's null sinks spoils a piece, not the whole measure.
std::vector<double> pieces(const std::vector<float>& x, size_t from, size_t to, double hz) {
    std::vector<double> found;
    for (size_t at = from; at + Rate / 10 <= to; at += Rate / 10)
        found.push_back(amplitude(x, at, at + Rate / 10, hz));
    std::sort(found.begin(), found.end());
    return found;
}

double median(const std::vector<double>& sorted) {
    return sorted.empty() ? 0 : sorted[sorted.size() / 2];
}

// The device's list: each program's name and binary, as written in the list.
std::vector<std::pair<std::string, std::string>> listedPrograms() {
    std::vector<char> reply(1 << 16);
    std::vector<std::pair<std::string, std::string>> found;
    if (mci::mciSendString("status capture programs", reply.data(), int(reply.size())) != 0)
        return found;
    for (const QString& line : QString::fromUtf8(reply.data()).split('\n', Qt::SkipEmptyParts))
        found.push_back(
            {line.section('\t', 0, 0).toStdString(), line.section('\t', 1, 1).toStdString()});
    return found;
}

// The sink input that the server lists for the named program, or -1.
int sinkInputOf(const QString& name) {
    QString out;
    if (!soundtest::pactl({"list", "sink-inputs"}, &out))
        return -1;
    int index = -1;
    for (const QString& line : out.split('\n')) {
        const QRegularExpressionMatch input =
            QRegularExpression("^Sink Input #(\\d+)").match(line.trimmed());
        if (input.hasMatch())
            index = input.captured(1).toInt();
        else if (line.trimmed() == QStringLiteral("application.name = \"%1\"").arg(name))
            return index;
    }
    return -1;
}

class MciProgramSound : public testing::Test {
protected:
    void SetUp() override {
        if (!soundtest::privateServerReady()) {
            skipped = true;
            return;
        }
        char name[] = "/tmp/mci-program.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
    }
    void TearDown() override {
        mci::mciSendString("close all", nullptr, 0);
        if (!folder.empty())
            fs::remove_all(folder);
    }

    fs::path tone(double seconds, double hz) {
        const fs::path file =
            folder / (std::to_string(int(hz)) + "-" + std::to_string(int(seconds * 1000)) + ".wav");
        EXPECT_TRUE(soundtest::makeTone(QString::fromStdString(file.string()), seconds, hz));
        return file;
    }

    void startRecording(const std::string& program, const std::string& more = {}) {
        ASSERT_EQ(send("open new type waveaudio alias capture").code, 0);
        ASSERT_EQ(send(Stereo16 + " input program " + mci::quotedWord(program) + more).code, 0);
        ASSERT_EQ(send("record capture").code, 0);
        ASSERT_TRUE(
            soundtest::waitFor([] { return send("status capture ready").reply == "true"; }, 3000));
    }
    bool streamsAre(int n, int ms = 2000) {
        return soundtest::waitFor([n] { return number("status capture input streams") == n; }, ms);
    }
    // Stops, saves and reads back the left channel.
    std::vector<float> stopAndRead() {
        EXPECT_EQ(send("status capture mode").reply, "recording");
        EXPECT_EQ(send("stop capture").code, 0);
        const fs::path file = folder / "take.wav";
        EXPECT_EQ(send("save capture " + file.string()).code, 0);
        const soundtest::Samples samples =
            soundtest::readSamples(QString::fromStdString(file.string()));
        return samples.interleaved.empty() ? std::vector<float>() : samples.channel(0);
    }

    bool skipped = false;
    fs::path folder;
};

TEST_F(MciProgramSound, RecordsTheChosenProgramAndNoTraceOfAnother) {
    if (skipped)
        return;
    const fs::path alpha = tone(3, AlphaHz), beta = tone(3, BetaHz);
    Player playsBeta("Beta", beta);
    Player playsAlpha("Alpha", alpha);
    ASSERT_TRUE(soundtest::waitFor([] { return sinkInputOf("Alpha") >= 0; }, 2000));
    startRecording("alpha");
    EXPECT_TRUE(streamsAre(1));
    EXPECT_EQ(send("status capture input name").reply, "Alpha");
    std::this_thread::sleep_for(1500ms);
    const std::vector<float> x = stopAndRead();
    ASSERT_GT(x.size(), size_t(Rate));
    const soundtest::LoudPart loud = soundtest::loudPart(x, 0.1f);
    ASSERT_GT(loud.last - loud.first, size_t(Rate)) << "less than a second of Alpha's tone";
    EXPECT_GT(median(pieces(x, loud.first, loud.last, AlphaHz)), Present);
    // Over the whole take: a glitch or the tone's own edges in a short piece
    // spread a little of everything, Beta's frequency included.
    EXPECT_LT(amplitude(x, 0, x.size(), BetaHz), NoTrace) << "Beta's tone in the take";
}

TEST_F(MciProgramSound, TwoStreamsOfTheProgramAreMixed) {
    if (skipped)
        return;
    const fs::path first = tone(3, AlphaHz), second = tone(3, AlphaSecondHz);
    startRecording("Alpha");
    Player one("Alpha", first);
    Player two("Alpha", second);
    EXPECT_TRUE(streamsAre(2));
    std::this_thread::sleep_for(1500ms);
    const std::vector<float> x = stopAndRead();
    const soundtest::LoudPart loud = soundtest::loudPart(x, 0.1f);
    ASSERT_GT(loud.last - loud.first, size_t(Rate)) << "less than a second of the tones";
    // Each stream starts on its own; the middle of the take holds both.
    const size_t from = loud.first + Rate / 4, to = loud.last;
    EXPECT_GT(median(pieces(x, from, to, AlphaHz)), Present);
    EXPECT_GT(median(pieces(x, from, to, AlphaSecondHz)), Present);
}

TEST_F(MciProgramSound, ListsEachProgramPlayingOnce) {
    if (skipped)
        return;
    const fs::path alpha = tone(3, AlphaHz), beta = tone(3, BetaHz);
    ASSERT_EQ(send("open new type waveaudio alias capture").code, 0);
    Player one("Alpha", alpha);
    Player two("Alpha", alpha);
    Player three("Beta", beta);
    char reply[4096];
    auto list = [&] {
        mci::mciSendString("status capture programs", reply, sizeof reply);
        QStringList lines = QString::fromUtf8(reply).split('\n', Qt::SkipEmptyParts);
        lines.sort();
        return lines;
    };
    const QStringList expected = {"Alpha\tpacat\t", "Beta\tpacat\t"};
    auto names = [&] {
        QStringList found;
        for (const QString& line : list())
            found << line.section('\t', 0, 1) + '\t';
        return found;
    };
    EXPECT_TRUE(soundtest::waitFor([&] { return names() == expected; }, 2000))
        << names().join('|').toStdString();
    EXPECT_TRUE(one.finish() && two.finish() && three.finish());
    EXPECT_TRUE(soundtest::waitFor([&] { return list().isEmpty(); }, 2000))
        << list().join('|').toStdString();
}

// Chosen while it does not play: the take is silence, also while something plays
// into the default input, until the program plays; it plays twice, a new stream
// each time, and quits in between.
TEST_F(MciProgramSound, ProgramThatIsNotPlayingJoinsWhenItStartsAgainAndAgain) {
    if (skipped)
        return;
    const fs::path alpha = tone(1, AlphaHz), intoInput = tone(6, BetaHz);
    Player microphone("Beta", intoInput, "test_mic");
    startRecording("Alpha");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(send("status capture input name").reply, "Alpha");
    EXPECT_EQ(number("status capture input streams"), 0);
    std::this_thread::sleep_for(700ms);
    {
        Player once("Alpha", alpha);
        EXPECT_TRUE(streamsAre(1));
        EXPECT_TRUE(once.finish());
    }
    EXPECT_TRUE(streamsAre(0));
    EXPECT_TRUE(soundtest::waitFor([] { return number("status capture input quits") == 1; }, 2000));
    std::this_thread::sleep_for(1000ms);
    {
        Player again("Alpha", alpha);
        EXPECT_TRUE(again.finish());
    }
    std::this_thread::sleep_for(500ms);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::vector<float> x = stopAndRead();
    ASSERT_FALSE(x.empty());
    // The take keeps the clock's time: its length is the time it recorded.
    const double seconds = double(x.size()) / Rate;
    EXPECT_NEAR(seconds, wall, 0.3);
    EXPECT_LT(amplitude(x, 0, x.size(), BetaHz), NoTrace) << "the default input in the take";

    // Two tones of about a second, a second or more of silence between them.
    std::vector<std::pair<size_t, size_t>> tones;
    const size_t step = Rate / 100;
    for (size_t at = 0; at + step <= x.size(); at += step) {
        const bool loud =
            std::any_of(x.begin() + std::ptrdiff_t(at), x.begin() + std::ptrdiff_t(at + step),
                        [](float v) { return std::fabs(v) > 0.1f; });
        if (!loud)
            continue;
        if (tones.empty() || at > tones.back().second + Rate / 2)
            tones.push_back({at, at + step});
        else
            tones.back().second = at + step;
    }
    ASSERT_EQ(tones.size(), 2u);
    for (const auto& [from, to] : tones) {
        // Input the server holds back for longer than a quarter of a second (a
        // busy moment of this shared machine) lands late, after silence.
        EXPECT_NEAR(double(to - from) / Rate, 1.0, 0.3);
        EXPECT_GT(median(pieces(x, from, to, AlphaHz)), Present);
    }
    EXPECT_GT(double(tones[1].first - tones[0].second) / Rate, 0.9);
}

TEST_F(MciProgramSound, StreamMovedToAnotherOutputIsFollowed) {
    if (skipped)
        return;
    const fs::path alpha = tone(4, AlphaHz);
    Player plays("Alpha", alpha);
    ASSERT_TRUE(soundtest::waitFor([] { return sinkInputOf("Alpha") >= 0; }, 2000));
    startRecording("Alpha");
    EXPECT_TRUE(streamsAre(1));
    std::this_thread::sleep_for(1000ms);
    ASSERT_TRUE(soundtest::pactl(
        {"move-sink-input", QString::number(sinkInputOf("Alpha")), "test_second"}));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(number("status capture input streams"), 1);
    const std::vector<float> x = stopAndRead();
    const soundtest::LoudPart loud = soundtest::loudPart(x, 0.1f);
    ASSERT_GT(loud.last - loud.first, size_t(2 * Rate)) << "the tone ended at the move";
    // The longest stretch without the tone inside it: the gap of the move.
    const size_t step = Rate / 100;
    size_t quiet = 0, longest = 0;
    for (size_t at = loud.first; at + step <= loud.last; at += step) {
        const bool silent =
            std::all_of(x.begin() + std::ptrdiff_t(at), x.begin() + std::ptrdiff_t(at + step),
                        [](float v) { return std::fabs(v) < 0.01f; });
        quiet = silent ? quiet + 1 : 0;
        longest = std::max(longest, quiet);
    }
    std::cout << "gap at the move: " << longest * 10 << " ms\n";
    // PulseAudio ends the record stream at the move and it is made again at once,
    // 1 to 3 ms later (0 to 30 ms lost on a quiet machine); PipeWire keeps it. On
    // this shared machine a busy moment has held the server or us for up to 160 ms.
    // A stream not made again loses the rest of the tone, over a second.
    EXPECT_LE(longest, 25u) << "more than 250 ms lost at the move";
}

// A name is carried exactly from the list into the choice, and the binary goes
// with it: another program of the same binary (here, a second paplay) must not
// leak into the take, also one whose name differs only where a blank or a
// letter's case would hide it.
TEST_F(MciProgramSound, AnyNameChoosesThatProgramAloneAmongOthersOfItsBinary) {
    if (skipped)
        return;
    const fs::path alpha = tone(4, AlphaHz), beta = tone(4, BetaHz);
    const struct {
        QString name;
        QString other;
    } cases[] = {
        {"Radio \"X\"", "Radio X"},
        {"back\\slash\\", "back\\slash"},
        {"Radio\tX", "Radio X"},
        {"line\nfeed", "line feed"},
        {QString(300, u'n'), QString(299, u'n')},
        {QString::fromUtf8("Радио 電台 ♫"), QString::fromUtf8("радио 電台 ♫")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(mci::escapedField(c.name.toStdString()));
        ASSERT_EQ(send("open new type waveaudio alias capture").code, 0);
        Player other(c.other, beta);
        Player chosen(c.name, alpha);
        std::string listedName, listedBinary;
        ASSERT_TRUE(soundtest::waitFor(
            [&] {
                for (const auto& [name, binary] : listedPrograms()) {
                    if (mci::unescaped(name) == c.name.toStdString()) {
                        listedName = name;
                        listedBinary = binary;
                    }
                }
                return !listedName.empty();
            },
            3000));
        EXPECT_EQ(listedName.find_first_of("\t\n"), std::string::npos);
        mci::mciSendString("close all", nullptr, 0);
        startRecording(mci::unescaped(listedName),
                       " binary " + mci::quotedWord(mci::unescaped(listedBinary)));
        EXPECT_TRUE(streamsAre(1));
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(number("status capture input streams"), 1);
        const std::vector<float> x = stopAndRead();
        ASSERT_GT(x.size(), size_t(Rate));
        const soundtest::LoudPart loud = soundtest::loudPart(x, 0.1f);
        ASSERT_GT(loud.last - loud.first, size_t(Rate)) << "the chosen program is not in the take";
        EXPECT_GT(median(pieces(x, loud.first, loud.last, AlphaHz)), Present);
        EXPECT_LT(amplitude(x, 0, x.size(), BetaHz), NoTrace) << "the other program leaked";
        mci::mciSendString("close all", nullptr, 0);
    }
}

// A program that already plays at the start is in the take from its first
// moments, whatever the pace: the server's first fragment comes a fragment after
// the start, but holds the sound from the start on. The bound leaves room for a
// busy moment of this shared machine; bench/program-first-sound.sh measures it.
TEST_F(MciProgramSound, ProgramAlreadyPlayingIsInTheTakeFromItsStart) {
    if (skipped)
        return;
    const fs::path alpha = tone(8, AlphaHz);
    for (const char* latency : {"", " latency 1000"}) {
        SCOPED_TRACE(latency);
        Player plays("Alpha", alpha);
        ASSERT_TRUE(soundtest::waitFor([] { return sinkInputOf("Alpha") >= 0; }, 2000));
        std::this_thread::sleep_for(300ms);
        startRecording("Alpha", latency);
        const auto started = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(1500ms);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const std::vector<float> x = stopAndRead();
        const soundtest::LoudPart loud = soundtest::loudPart(x, 0.1f);
        ASSERT_FALSE(loud.empty());
        std::cout << "first sound after " << 1000 * loud.first / Rate << " ms\n";
        EXPECT_LT(double(loud.first) / Rate, 0.25);
        // And to the stop: what the server held then is in the take.
        EXPECT_GT(double(loud.last) / Rate, wall - 0.1);
        EXPECT_NEAR(double(x.size()) / Rate, wall, 0.25);
        mci::mciSendString("close all", nullptr, 0);
    }
}

} // namespace
