// Every format the settings window offers, recorded for real through the capture
// engine: a tone and a sweep played to the default output must come back in the
// saved file whole, at their frequencies, with nothing lost or repeated.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "EngineCapture.h"
#include "ScriptedDialogs.h"
#include "SoundTestSupport.h"
#include "app/RecorderState.h"
#include "engine/modWave.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr double Pi = std::numbers::pi;

// 997 Hz fits no whole number of cycles into the blocks the server delivers at
// any of the rates, so a block lost or delivered twice shifts the tone's phase.
constexpr double ToneHz = 997;
// The server mixes a new player in by rewinding the sink, and its monitor loses
// the first milliseconds the player sends; the signal starts with silence.
constexpr double LeadInSeconds = 0.1;
constexpr double ToneSeconds = 0.8;
constexpr double PauseSeconds = 0.1;
constexpr double SweepSeconds = 0.4;
constexpr double SweepFromHz = 200;
constexpr double SweepToHz = 1500; // well inside the passband of the lowest rate
constexpr double Amplitude = 0.5;

// The device asks the server for 50 ms at a time; the recording may differ from
// the time it was told to record by at most that. PipeWire's session manager, a
// process of its own, links a new stream a moment after the server has it ready:
// on a busy machine up to 100 ms of the start are not yet there.
double lengthToleranceSeconds() {
    return qEnvironmentVariable("ECHOTRAP_SOUND_SERVER") == "pipewire" ? 0.05 + 0.1 : 0.05;
}
// How far the edges of tone, pause and sweep may move: the threshold meets a
// sine within half a cycle, and the resampler smears an edge by a few samples.
constexpr double EdgeToleranceSeconds = 0.001;
constexpr double WorstPhaseJump = 0.05;    // radians; noise is about 0.001 even at 8 bits
constexpr double WorstToneResidual = 0.05; // what is not the tone, relative to it (RMS)
constexpr double ToneHzTolerance = 0.5;
constexpr double SweepHzTolerance = 15; // a block of the sweep rises by 65 Hz

struct Format {
    int32_t rate;
    int16_t channels;
    int16_t bits;
};

void PrintTo(const Format& f, std::ostream* out) {
    *out << f.rate << " Hz " << (f.channels == 1 ? "mono " : "stereo ") << f.bits << " bit";
}

std::vector<Format> offeredFormats() {
    std::vector<Format> formats;
    for (const int32_t rate : {44100, 22050, 11025, 8000, 6000, 48000})
        for (const int16_t channels : {1, 2})
            for (const int16_t bits : {8, 16})
                formats.push_back({rate, channels, bits});
    return formats;
}

std::string formatName(const testing::TestParamInfo<Format>& info) {
    const Format& f = info.param;
    return std::to_string(f.rate) + "Hz_" + (f.channels == 1 ? "Mono_" : "Stereo_") +
           std::to_string(f.bits) + "bit";
}

struct Recording {
    SF_INFO info{};
    std::vector<std::vector<float>> channels;
};

bool readRecording(const QString& path, Recording& recording) {
    const soundtest::Samples samples = soundtest::readSamples(path);
    recording.info = samples.info;
    if (samples.interleaved.empty())
        return false;
    recording.channels.clear();
    for (int c = 0; c < samples.info.channels; ++c)
        recording.channels.push_back(samples.channel(c));
    return true;
}

// A level the signal holds most of the time: the peak without a stray overshoot.
float typicalPeak(const std::vector<float>& samples) {
    std::vector<float> magnitudes(samples.size());
    std::transform(samples.begin(), samples.end(), magnitudes.begin(),
                   [](float s) { return std::fabs(s); });
    if (magnitudes.empty())
        return 0;
    auto at = magnitudes.begin() + std::ptrdiff_t(magnitudes.size() * 99 / 100);
    std::nth_element(magnitudes.begin(), at, magnitudes.end());
    return *at;
}

struct Sound {
    int64_t begin = 0; // first sample above the threshold
    int64_t end = 0;   // one past the last
};

// Runs of samples above the threshold; dips shorter than 5 ms (the zero
// crossings of the slowest part of the sweep) do not end a sound.
std::vector<Sound> findSounds(const std::vector<float>& x, int rate, float threshold) {
    const int64_t bridge = std::max(1, rate / 200);
    std::vector<Sound> sounds;
    int64_t last = -1;
    for (int64_t i = 0; i < int64_t(x.size()); ++i) {
        if (std::fabs(x[size_t(i)]) < threshold)
            continue;
        if (sounds.empty() || i - last > bridge)
            sounds.push_back({i, i + 1});
        sounds.back().end = i + 1;
        last = i;
    }
    return sounds;
}

std::string describe(const std::vector<Sound>& sounds, int rate) {
    std::string text;
    for (const Sound& sound : sounds)
        text += std::to_string(double(sound.begin) / rate) + "-" +
                std::to_string(double(sound.end) / rate) + " s ";
    return text;
}

// The mean frequency over the samples, from their first to their last zero
// crossing, each placed between two samples by interpolation.
double zeroCrossingHz(const float* x, int64_t count, int rate) {
    double first = -1;
    double last = -1;
    int crossings = 0;
    for (int64_t i = 1; i < count; ++i) {
        if ((x[i - 1] < 0) == (x[i] < 0))
            continue;
        const double at = double(i - 1) + double(x[i - 1]) / double(x[i - 1] - x[i]);
        if (crossings++ == 0)
            first = at;
        last = at;
    }
    if (crossings < 2)
        return 0;
    return (crossings - 1) / (2 * (last - first) / rate);
}

struct ToneFit {
    double worstJump = 0; // radians, between neighbouring blocks, the mean advance taken out
    double residual = 0;  // RMS of what the fitted tone leaves, relative to the tone
};

// Fits the tone to each 10 ms block by least squares, with time counted from the
// first sample, so a continuous tone gives every block the same phase.
ToneFit fitTone(const float* x, int64_t count, int rate) {
    const int64_t block = rate / 100;
    const double w = 2 * Pi * ToneHz / rate;
    std::vector<double> phases;
    double residualEnergy = 0;
    double toneEnergy = 0;
    for (int64_t start = 0; start + block <= count; start += block) {
        double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
        for (int64_t i = start; i < start + block; ++i) {
            const double c = std::cos(w * double(i));
            const double s = std::sin(w * double(i));
            cc += c * c;
            ss += s * s;
            cs += c * s;
            xc += x[i] * c;
            xs += x[i] * s;
        }
        const double det = cc * ss - cs * cs;
        const double a = (xc * ss - xs * cs) / det;
        const double b = (xs * cc - xc * cs) / det;
        phases.push_back(std::atan2(b, a));
        for (int64_t i = start; i < start + block; ++i) {
            const double tone = a * std::cos(w * double(i)) + b * std::sin(w * double(i));
            residualEnergy += (x[i] - tone) * (x[i] - tone);
            toneEnergy += tone * tone;
        }
    }
    ToneFit fit;
    if (phases.size() < 3 || toneEnergy == 0)
        return {Pi, 1};
    for (size_t k = 1; k < phases.size(); ++k)
        phases[k] -= 2 * Pi * std::round((phases[k] - phases[k - 1]) / (2 * Pi));
    const double advance = (phases.back() - phases.front()) / double(phases.size() - 1);
    for (size_t k = 1; k < phases.size(); ++k)
        fit.worstJump = std::max(fit.worstJump, std::fabs(phases[k] - phases[k - 1] - advance));
    fit.residual = std::sqrt(residualEnergy / toneEnergy);
    return fit;
}

// Lead-in, tone, pause and sweep, made by sox in the sink's own format.
bool makeSignal(const QTemporaryDir& folder, const QString& signal) {
    const auto number = [](double value) { return QString::number(value); };
    const QString tone = folder.filePath("tone.wav");
    const QString sweep = folder.filePath("sweep.wav");
    const QString sweepHz = number(SweepFromHz) + ":" + number(SweepToHz);
    return soundtest::synthesize(tone, {"synth", number(ToneSeconds), "sine", number(ToneHz), "vol",
                                        number(Amplitude), "pad", number(LeadInSeconds)}) &&
           soundtest::synthesize(sweep, {"synth", number(SweepSeconds), "sine", sweepHz, "vol",
                                         number(Amplitude), "pad", number(PauseSeconds)}) &&
           QProcess::execute("sox", {tone, sweep, signal}) == 0;
}

class Fidelity : public testing::TestWithParam<Format> {
protected:
    static void SetUpTestSuite() {
        s_folder = std::make_unique<QTemporaryDir>();
        s_generated = s_folder->isValid() && makeSignal(*s_folder, signalPath());
    }
    static void TearDownTestSuite() { s_folder.reset(); }
    static QString signalPath() { return s_folder->filePath("signal.wav"); }

    static inline std::unique_ptr<QTemporaryDir> s_folder;
    static inline bool s_generated = false;
};

TEST_P(Fidelity, SavedFileHoldsThePlayedToneAndSweep) {
    if (!soundtest::privateServerReady())
        return;
    ASSERT_TRUE(s_generated) << "sox could not make the signal";
    const Format f = GetParam();

    ScriptedDialogs boxes;
    soundtest::startCapture(f.rate, f.channels, f.bits);
    const Clock::time_point started = Clock::now();
    const bool played = soundtest::play(signalPath());
    // The last of the sweep reaches the monitor shortly after the player has drained.
    std::this_thread::sleep_for(250ms);
    const Clock::time_point stopping = Clock::now();
    modWave::StopCapture();
    const QString saved = s_folder->filePath(QString::fromStdString(formatName({f, 0}) + ".wav"));
    const bool wrote = modWave::WaveSaveAs(saved);
    modWave::CloseCapture();
    ASSERT_TRUE(played) << "paplay failed";
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.messageTexts().join('|').toStdString();
    ASSERT_TRUE(wrote);

    Recording recording;
    ASSERT_TRUE(readRecording(saved, recording)) << sf_strerror(nullptr);
    const SF_INFO& info = recording.info;
    EXPECT_EQ(info.format, SF_FORMAT_WAV | (f.bits == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16));
    EXPECT_EQ(info.samplerate, f.rate);
    ASSERT_EQ(info.channels, f.channels);

    const double seconds = double(info.frames) / f.rate;
    const double told = std::chrono::duration<double>(stopping - started).count();
    EXPECT_NEAR(seconds, told, lengthToleranceSeconds());

    const int rate = f.rate;
    const auto toSeconds = [rate](int64_t samples) { return double(samples) / rate; };
    for (size_t c = 0; c < recording.channels.size(); ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        const std::vector<float>& x = recording.channels[c];
        const float peak = typicalPeak(x);
        ASSERT_GT(peak, 0.05f) << "nothing was recorded";

        const std::vector<Sound> sounds = findSounds(x, rate, peak / 4);
        ASSERT_EQ(sounds.size(), 2u)
            << "expected the tone, a pause and the sweep; sounds at " << describe(sounds, rate);
        const Sound& tone = sounds[0];
        const Sound& sweep = sounds[1];
        const double toneSeconds = toSeconds(tone.end - tone.begin);
        const double pauseSeconds = toSeconds(sweep.begin - tone.end);
        const double sweepSeconds = toSeconds(sweep.end - sweep.begin);
        EXPECT_NEAR(toneSeconds, ToneSeconds, EdgeToleranceSeconds);
        EXPECT_NEAR(pauseSeconds, PauseSeconds, EdgeToleranceSeconds);
        EXPECT_NEAR(sweepSeconds, SweepSeconds, EdgeToleranceSeconds);

        // The edges are left out: there the resampler's filter sees the silence.
        const int64_t margin = rate / 100;
        const float* steady = x.data() + tone.begin + margin;
        const int64_t steadyCount = tone.end - tone.begin - 2 * margin;
        const double toneHz = zeroCrossingHz(steady, steadyCount, rate);
        EXPECT_NEAR(toneHz, ToneHz, ToneHzTolerance);
        const ToneFit fit = fitTone(steady, steadyCount, rate);
        EXPECT_LT(fit.worstJump, WorstPhaseJump) << "the tone has a gap or a repeated block";
        EXPECT_LT(fit.residual, WorstToneResidual) << "the tone is distorted";

        const int64_t block = rate / 50;
        double worstSweepError = 0;
        for (int64_t start = sweep.begin + margin / 2; start + block <= sweep.end - margin / 2;
             start += block) {
            const double middle = toSeconds(start + block / 2 - sweep.begin);
            const double expected = SweepFromHz + (SweepToHz - SweepFromHz) * middle / SweepSeconds;
            const double measured = zeroCrossingHz(x.data() + start, block, rate);
            EXPECT_NEAR(measured, expected, SweepHzTolerance) << "at " << middle << " s";
            worstSweepError = std::max(worstSweepError, std::fabs(measured - expected));
        }

        std::cout << formatName({f, 0}) << " ch" << c << ": " << seconds << " s recorded, "
                  << (seconds - told) * 1000 << " ms against the time told, tone at "
                  << toSeconds(tone.begin) << " s, edges off by "
                  << (toneSeconds - ToneSeconds) * 1000 << "/"
                  << (pauseSeconds - PauseSeconds) * 1000 << "/"
                  << (sweepSeconds - SweepSeconds) * 1000 << " ms, tone " << toneHz
                  << " Hz, worst phase jump " << fit.worstJump << " rad, residual "
                  << fit.residual * 100 << " %, sweep off by at most " << worstSweepError
                  << " Hz\n";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryOfferedFormat, Fidelity, testing::ValuesIn(offeredFormats()),
                         formatName);

} // namespace
