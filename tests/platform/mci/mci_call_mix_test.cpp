#include "platform/pulse/CallMix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <iostream>
#include <random>

namespace {

using mci::AudioFormat;
using mci::pulse::CallMix;

std::vector<int16_t> decode16(const std::vector<unsigned char>& bytes) {
    std::vector<int16_t> values(bytes.size() / 2);
    std::memcpy(values.data(), bytes.data(), values.size() * 2);
    return values;
}

struct Take {
    explicit Take(const AudioFormat& format, uint64_t fragmentUsec = 0)
        : mix(
              format,
              [this](const void* data, size_t bytes) {
                  const auto* p = static_cast<const unsigned char*>(data);
                  out.insert(out.end(), p, p + bytes);
              },
              fragmentUsec) {}
    std::vector<unsigned char> out;
    CallMix mix;
};

// A device that records at `speed` times its nominal rate by the steady clock and
// hands its input over every 50 ms, late by 5 ms and a random part of `jitter`.
// Its signal: a 2 ms pulse at each of `pulses` (seconds by the steady clock).
struct FakeSource {
    const AudioFormat format;
    double speed;
    std::vector<double> pulses;
    uint64_t phaseUsec;
    uint64_t jitterUsec;
    std::mt19937 random{7};
    uint64_t chunkUsec = 50'000;
    uint64_t holdUsec = 0; // what the server holds before handing input over
    uint64_t made = 0;
    uint64_t chunk = 0;
    size_t nextPulse = 0;

    std::vector<unsigned char> take(uint64_t& arrival) {
        const uint64_t producedAt = (chunk + 1) * chunkUsec + phaseUsec;
        arrival = producedAt + 5'000 + holdUsec +
                  std::uniform_int_distribution<uint64_t>(0, jitterUsec)(random);
        ++chunk;
        const auto until = uint64_t(double(producedAt) / 1e6 * format.rate * speed);
        std::vector<unsigned char> bytes;
        for (; made < until; ++made) {
            const double at = double(made) / (format.rate * speed);
            while (nextPulse < pulses.size() && at >= pulses[nextPulse] + 0.002)
                ++nextPulse;
            const bool loud = nextPulse < pulses.size() && at >= pulses[nextPulse];
            const int16_t sample = loud ? 16000 : 0;
            for (int c = 0; c < format.channels; ++c) {
                bytes.push_back(uint8_t(sample & 0xff));
                bytes.push_back(uint8_t(uint16_t(sample) >> 8));
            }
        }
        return bytes;
    }
};

// Runs both sides for `seconds` in the order their input arrives.
void run(Take& take, FakeSource& computer, FakeSource& microphone, double seconds,
         double vanishFrom = -1, double vanishTo = -1) {
    const auto end = uint64_t(seconds * 1e6);
    uint64_t arrival = 0;
    uint64_t computerDue = 0, microphoneDue = 0;
    std::vector<unsigned char> computerBytes = computer.take(computerDue);
    std::vector<unsigned char> microphoneBytes = microphone.take(microphoneDue);
    bool gone = false;
    while (std::min(computerDue, microphoneDue) < end) {
        if (computerDue <= microphoneDue) {
            take.mix.addComputer(computerBytes.data(), computerBytes.size(), computerDue);
            computerBytes = computer.take(computerDue);
        } else {
            const double now = double(microphoneDue) / 1e6;
            const bool away = now >= vanishFrom && now < vanishTo;
            if (away && !gone)
                take.mix.microphoneGone();
            gone = away;
            if (!away)
                take.mix.addMicrophone(microphoneBytes.data(), microphoneBytes.size(),
                                       microphoneDue);
            microphoneBytes = microphone.take(microphoneDue);
        }
        (void)arrival;
    }
    take.mix.finish();
}

// Where each pulse starts in the take, in seconds: the first sample above half the
// pulse after the quiet before it.
std::vector<double> pulseStarts(const std::vector<int16_t>& samples, int rate, int channels) {
    std::vector<double> starts;
    size_t quiet = 0;
    for (size_t f = 0; f < samples.size() / size_t(channels); ++f) {
        if (std::abs(samples[f * size_t(channels)]) > 8000) {
            if (quiet > size_t(rate / 10))
                starts.push_back(double(f) / rate);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return starts;
}

TEST(CallMix, MicrophoneWithAFastClockStaysOnTheTakesTimelineForAnHour) {
    const AudioFormat format{11025, 1, 16};
    // The computer pulses on every tenth second, the microphone five seconds later,
    // by the same steady clock; the microphone's clock runs 0.1 % fast.
    std::vector<double> computerPulses, microphonePulses;
    for (double t = 10; t < 3600; t += 10) {
        computerPulses.push_back(t);
        microphonePulses.push_back(t + 5);
    }
    FakeSource computer{format, 1.0, computerPulses, 0, 30'000};
    FakeSource microphone{format, 1.001, microphonePulses, 13'000, 30'000};
    Take take(format);
    run(take, computer, microphone, 3600);

    const std::vector<double> starts = pulseStarts(decode16(take.out), format.rate, 1);
    ASSERT_EQ(starts.size(), computerPulses.size() + microphonePulses.size());
    double worst = 0;
    for (size_t i = 0; i + 1 < starts.size(); i += 2) {
        // The computer's pulse is on the take's clock; the microphone's lands five
        // seconds after it, within 10 ms.
        EXPECT_NEAR(starts[i], computerPulses[i / 2], 0.002) << i;
        worst = std::max(worst, std::abs(starts[i + 1] - starts[i] - 5));
    }
    EXPECT_LT(worst, 0.010);
    std::cout << "after an hour with a clock 0.1 % fast: sides apart by at most " << worst * 1000
              << " ms, ratio " << take.mix.ratio() << '\n';
    EXPECT_NEAR(take.mix.ratio(), 1 / 1.001, 0.0002);
    // The take is as long as the computer's side.
    EXPECT_NEAR(double(take.out.size() / 2) / format.rate, 3600, 0.1);
}

TEST(CallMix, EachSideAloneComesOutAtItsLevelAndTheSumIsLimited) {
    struct Case {
        const char* what;
        int16_t computer;
        int16_t microphone;
        int16_t expected;
    };
    const Case cases[] = {
        {"the computer alone, exactly", 12345, 0, 12345},
        {"the computer alone, negative", -3, 0, -3},
        {"the microphone alone", 0, 8000, 8000},
        {"both summed", 10000, 8000, 18000},
        {"limited above", 30000, 8000, 32767},
        {"limited below", -30000, -8000, -32768},
    };
    const AudioFormat format{22050, 2, 16};
    for (const Case& c : cases) {
        Take take(format);
        std::vector<int16_t> computer(format.rate / 20 * 2, c.computer);
        std::vector<int16_t> microphone(format.rate / 20 * 2, c.microphone);
        // Four seconds: the microphone is placed and settled, a constant level comes
        // through the resampler as it went in.
        for (uint64_t at = 50'000; at <= 4'000'000; at += 50'000) {
            take.mix.addComputer(computer.data(), computer.size() * 2, at + 5'000);
            take.mix.addMicrophone(microphone.data(), microphone.size() * 2, at + 6'000);
        }
        take.mix.finish();
        const std::vector<int16_t> out = decode16(take.out);
        ASSERT_GT(out.size(), size_t(format.rate * 2 * 3)) << c.what;
        // Past the microphone's start, every sample.
        for (size_t i = size_t(format.rate) * 2 * 2; i < size_t(format.rate) * 2 * 3; ++i)
            ASSERT_EQ(out[i], c.expected) << c.what << " at " << i;
    }
}

// The server hands input over a second at a time (a take nobody watches): the
// computer's side waits for the microphone's, which is all there and in place.
TEST(CallMix, InputHandedOverASecondAtATimeLosesNothingOfTheMicrophone) {
    const AudioFormat format{11025, 1, 16};
    std::vector<double> computerPulses, microphonePulses;
    for (double t = 10; t < 60; t += 10) {
        computerPulses.push_back(t);
        microphonePulses.push_back(t + 3.5);
    }
    FakeSource computer{format, 1.0, computerPulses, 0, 20'000};
    FakeSource microphone{format, 1.0, microphonePulses, 400'000, 20'000};
    computer.chunkUsec = microphone.chunkUsec = 1'000'000;
    Take take(format, 1'000'000);
    run(take, computer, microphone, 60);
    const std::vector<double> starts = pulseStarts(decode16(take.out), format.rate, 1);
    ASSERT_EQ(starts.size(), computerPulses.size() + microphonePulses.size());
    for (size_t i = 0; i + 1 < starts.size(); i += 2) {
        EXPECT_NEAR(starts[i], computerPulses[i / 2], 0.002);
        EXPECT_NEAR(starts[i + 1] - starts[i], 3.5, 0.010);
    }
}

// The server holds the microphone's input 13.3 ms before handing it over, which
// the capture learns once the microphone was placed and takes off its times from
// then:
// the microphone is placed afresh at once rather than steered back slowly.
TEST(CallMix, MicrophoneDelayLearntLateIsPlacedAfresh) {
    const AudioFormat format{11025, 1, 16};
    std::vector<double> computerPulses, microphonePulses;
    for (double t = 4; t < 20; t += 2) {
        computerPulses.push_back(t);
        microphonePulses.push_back(t + 1);
    }
    FakeSource computer{format, 1.0, computerPulses, 0, 10'000};
    FakeSource microphone{format, 1.0, microphonePulses, 21'000, 10'000};
    microphone.holdUsec = 13'300;
    Take take(format);
    uint64_t computerDue = 0, microphoneDue = 0;
    std::vector<unsigned char> computerBytes = computer.take(computerDue);
    std::vector<unsigned char> microphoneBytes = microphone.take(microphoneDue);
    bool known = false;
    while (std::min(computerDue, microphoneDue) < 20'000'000) {
        if (computerDue <= microphoneDue) {
            take.mix.addComputer(computerBytes.data(), computerBytes.size(), computerDue);
            computerBytes = computer.take(computerDue);
            continue;
        }
        if (!known && microphoneDue >= 2'500'000) {
            known = true;
            take.mix.microphoneDelayChanged();
        }
        take.mix.addMicrophone(microphoneBytes.data(), microphoneBytes.size(),
                               microphoneDue - (known ? microphone.holdUsec : 0));
        microphoneBytes = microphone.take(microphoneDue);
    }
    take.mix.finish();
    const std::vector<double> starts = pulseStarts(decode16(take.out), format.rate, 1);
    ASSERT_EQ(starts.size(), computerPulses.size() + microphonePulses.size());
    for (size_t i = 0; i + 1 < starts.size(); i += 2)
        EXPECT_NEAR(starts[i + 1] - starts[i], 1, 0.002) << "at " << starts[i] << " s";
}

TEST(CallMix, MicrophoneGoneIsSilenceAndComesBackInPlace) {
    const AudioFormat format{11025, 1, 16};
    std::vector<double> computerPulses{5, 25}, microphonePulses{7, 12, 27};
    FakeSource computer{format, 1.0, computerPulses, 0, 20'000};
    FakeSource microphone{format, 1.0, microphonePulses, 21'000, 20'000};
    Take take(format);
    // The microphone is away from 10 s to 20 s: its pulse at 12 s is not heard,
    // the take goes on, and its pulse at 27 s is in place again.
    run(take, computer, microphone, 30, 10, 20);
    const std::vector<double> starts = pulseStarts(decode16(take.out), format.rate, 1);
    ASSERT_EQ(starts.size(), 4u);
    EXPECT_NEAR(starts[0], 5, 0.002);
    EXPECT_NEAR(starts[1] - starts[0], 2, 0.010);
    EXPECT_NEAR(starts[2], 25, 0.002);
    EXPECT_NEAR(starts[3] - starts[2], 2, 0.010);
    EXPECT_NEAR(double(take.out.size() / 2) / format.rate, 30, 0.1);
}

} // namespace
