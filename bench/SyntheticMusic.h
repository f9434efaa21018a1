#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

// Audio for the save benchmarks that compresses as music does, not as a tone or
// silence would: 44100 Hz stereo 16-bit, a voice shared by both channels, one of
// each channel's own, and a little hiss.
class SyntheticMusic {
public:
    static constexpr int Rate = 44100;

    // The next `frames` frames, interleaved little-endian.
    std::vector<char> next(size_t frames) {
        std::vector<char> bytes;
        bytes.reserve(frames * 4);
        for (size_t i = 0; i < frames; ++i) {
            const double shared = m_voices[0].next();
            const double left = shared + 0.6 * m_voices[1].next() + m_hiss(m_noise);
            const double right = shared + 0.6 * m_voices[2].next() + m_hiss(m_noise);
            for (const double v : {left, right}) {
                const auto s = uint16_t(int16_t(std::lround(std::clamp(v, -1.0, 1.0) * 32767)));
                bytes.push_back(char(s & 0xff));
                bytes.push_back(char(s >> 8));
            }
        }
        return bytes;
    }

private:
    // A note with three overtones, a new random note every quarter second, fading
    // in and out.
    class Voice {
    public:
        explicit Voice(unsigned seed) : m_random(seed) {}
        double next() {
            if (m_left == 0) {
                m_left = Rate / 4;
                m_hz = 110.0 * std::pow(2.0, double(m_random() % 36) / 12.0);
            }
            const double envelope = std::sin(std::numbers::pi * double(m_left) / (Rate / 4));
            --m_left;
            m_phase += m_hz / Rate;
            m_phase -= std::floor(m_phase);
            double v = 0;
            for (int k = 1; k <= 4; ++k)
                v += std::sin(2 * std::numbers::pi * k * m_phase) / k;
            return 0.25 * envelope * v;
        }

    private:
        std::mt19937 m_random;
        int m_left = 0;
        double m_hz = 0;
        double m_phase = 0;
    };

    Voice m_voices[3] = {Voice(1), Voice(2), Voice(3)};
    std::mt19937 m_noise{4};
    std::normal_distribution<double> m_hiss{0, 0.003};
};
