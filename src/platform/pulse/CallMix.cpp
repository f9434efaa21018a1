#include "platform/pulse/CallMix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <soxr.h>
#include <utility>

namespace mci::pulse {

namespace {

// How hard the microphone's ratio is steered by the offset (per second) and by
// its sum over time (per second squared): an offset of 10 ms moves the ratio by
// 0.2 %, and a clock 0.1 % off is learnt within some seconds.
constexpr double Proportional = 0.2;
constexpr double Integral = 0.01;
constexpr double MaxCorrection = 0.02;
// The offset is trusted once each side has arrived for this long.
constexpr uint64_t SettleUsec = 1'500'000;

soxr* makeResampler(int channels) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_VR);
    soxr_error_t error = nullptr;
    // For a variable ratio the rates give the largest ratio asked.
    soxr* made = soxr_create(2.0, 1.0, unsigned(channels), &error, &io, &quality, nullptr);
    if (error) {
        soxr_delete(made);
        return nullptr;
    }
    soxr_set_io_ratio(made, 1.0, 0);
    return made;
}

} // namespace

void CallMix::LeastInWindow::push(uint64_t at, double value, uint64_t window) {
    while (!m_values.empty() && m_values.back().second >= value)
        m_values.pop_back();
    m_values.emplace_back(at, value);
    while (m_values.front().first + window < at)
        m_values.pop_front();
}

void CallMix::LeastInWindow::shift(double by) {
    for (auto& value : m_values)
        value.second += by;
}

CallMix::CallMix(const AudioFormat& format, Emit emit, uint64_t fragmentUsec)
    : m_format(format), m_channels(format.channels), m_min(format.bits == 8 ? -128 : -32768),
      m_max(format.bits == 8 ? 127 : 32767), m_emit(std::move(emit)),
      m_resampler(makeResampler(format.channels), &soxr_delete) {
    setFragment(fragmentUsec);
}

void CallMix::setFragment(uint64_t fragmentUsec) {
    m_slackFrames = (fragmentUsec + SlackUsec) * uint64_t(m_format.rate) / 1'000'000;
    m_windowUsec = std::max(WindowUsec, 4 * fragmentUsec);
    m_settleUsec = std::max(SettleUsec, 3 * fragmentUsec);
}

CallMix::~CallMix() = default;

int32_t CallMix::toInt(const unsigned char* data, size_t index) const {
    if (m_format.bits == 8)
        return int32_t(data[index]) - 128;
    int16_t sample;
    std::memcpy(&sample, data + 2 * index, 2);
    return sample;
}

void CallMix::addComputer(const void* data, size_t bytes, uint64_t nowUsec) {
    const auto* in = static_cast<const unsigned char*>(data);
    const size_t frames = bytes / size_t(m_format.frameBytes());
    const size_t samples = frames * size_t(m_channels);
    const size_t at = m_computer.size();
    m_computer.resize(at + samples);
    for (size_t i = 0; i < samples; ++i) {
        m_computer[at + i] = toInt(in, i);
        m_computerPeak =
            std::max(m_computerPeak, std::abs(float(m_computer[at + i])) / -float(m_min));
    }
    m_computerEnd += frames;
    if (frames > 0)
        m_computerLate.push(nowUsec, double(nowUsec) - usecOf(double(m_computerEnd)), m_windowUsec);
    uint64_t until = m_computerEnd;
    if (m_micPlaced) {
        // Wait for the microphone, but not beyond the slack.
        const uint64_t covered = uint64_t(std::max<int64_t>(m_microEnd, int64_t(m_emitted)));
        const uint64_t waitFrom = m_computerEnd > m_slackFrames ? m_computerEnd - m_slackFrames : 0;
        until = std::min(m_computerEnd, std::max(covered, waitFrom));
    }
    emitUpTo(until);
}

void CallMix::skipComputer(size_t bytes) {
    emitUpTo(m_computerEnd);
    const uint64_t frames = bytes / size_t(m_format.frameBytes());
    const size_t micSamples = size_t(std::min<uint64_t>(frames * m_channels, m_micro.size()));
    m_micro.erase(m_micro.begin(), m_micro.begin() + ptrdiff_t(micSamples));
    m_emitted += frames;
    m_computerEnd += frames;
}

void CallMix::emitUpTo(uint64_t frame) {
    if (frame <= m_emitted)
        return;
    const size_t frames = size_t(frame - m_emitted);
    const size_t samples = frames * size_t(m_channels);
    m_bytes.resize(frames * size_t(m_format.frameBytes()));
    for (size_t i = 0; i < samples; ++i) {
        int32_t sum = m_computer[i];
        if (i < m_micro.size())
            sum += m_micro[i];
        sum = std::clamp(sum, m_min, m_max);
        if (m_format.bits == 8) {
            m_bytes[i] = static_cast<unsigned char>(sum + 128);
        } else {
            const auto sample = static_cast<int16_t>(sum);
            std::memcpy(&m_bytes[2 * i], &sample, 2);
        }
    }
    m_computer.erase(m_computer.begin(), m_computer.begin() + ptrdiff_t(samples));
    m_micro.erase(m_micro.begin(), m_micro.begin() + ptrdiff_t(std::min(samples, m_micro.size())));
    m_emitted = frame;
    m_emit(m_bytes.data(), m_bytes.size());
}

void CallMix::addMicrophone(const void* data, size_t bytes, uint64_t nowUsec) {
    // Nothing to lay it against until the computer's side has arrived.
    if (!m_resampler || m_computerLate.empty())
        return;
    const auto* in = static_cast<const unsigned char*>(data);
    const size_t frames = bytes / size_t(m_format.frameBytes());
    const size_t samples = frames * size_t(m_channels);
    m_in.resize(samples);
    const float scale = 1.0f / -float(m_min);
    for (size_t i = 0; i < samples; ++i) {
        m_in[i] = float(toInt(in, i)) * scale;
        m_microPeak = std::max(m_microPeak, std::abs(m_in[i]));
    }
    // Some more room than the ratio can ask for.
    m_out.resize((frames + frames / 16 + 64) * size_t(m_channels));
    size_t used = 0;
    size_t made = 0;
    if (soxr_process(m_resampler.get(), m_in.data(), frames, &used, m_out.data(),
                     m_out.size() / size_t(m_channels), &made))
        return;
    // The resampler keeps the timing of its input: the output lags the input only
    // by what it holds back.
    m_microHeld += double(used) * m_ratio - double(made);
    const double delay = m_microHeld;
    if (!m_micPlaced) {
        // The newest frame belongs where the computer's side would be now.
        const double end = (double(nowUsec) - m_computerLate.least()) * m_format.rate / 1e6 - delay;
        moveMicroEnd(int64_t(std::llround(end)) - int64_t(made));
        m_micPlaced = true;
        m_settled = false;
        m_integral = 0;
        m_ratio = 1;
        soxr_set_io_ratio(m_resampler.get(), 1, 0);
        m_placedAt = nowUsec;
        m_steeredAt = nowUsec;
        m_microLate.clear();
    }
    placeMicrophone(m_out.data(), made);
    m_microLate.push(nowUsec, double(nowUsec) - usecOf(double(m_microEnd) + delay), m_windowUsec);
    steer(nowUsec);
}

void CallMix::placeMicrophone(const float* samples, size_t frames) {
    for (size_t f = 0; f < frames; ++f, ++m_microEnd) {
        if (m_microEnd < int64_t(m_emitted))
            continue;
        for (int c = 0; c < m_channels; ++c) {
            const float value = samples[f * size_t(m_channels) + size_t(c)] * -float(m_min);
            m_micro.push_back(std::clamp(int32_t(std::lrint(value)), m_min, m_max));
        }
    }
}

// Silence fills the way forward; going back drops what is not handed over yet.
void CallMix::moveMicroEnd(int64_t end) {
    const auto at = [&](int64_t frame) {
        return size_t(std::max<int64_t>(frame - int64_t(m_emitted), 0)) * size_t(m_channels);
    };
    m_micro.resize(at(end), 0);
    m_microEnd = end;
}

double CallMix::offsetUsec() const {
    if (m_computerLate.empty() || m_microLate.empty())
        return 0;
    return m_microLate.least() - m_computerLate.least();
}

void CallMix::steer(uint64_t nowUsec) {
    if (nowUsec < m_placedAt + m_settleUsec)
        return;
    const double offset = offsetUsec();
    // Placed afresh once the lateness is known, and whenever it is far off: the
    // ratio would take too long to bring it back.
    if (!m_settled || std::abs(offset) > JumpUsec) {
        const auto frames = int64_t(std::llround(offset * m_format.rate / 1e6));
        moveMicroEnd(m_microEnd + frames);
        m_microLate.shift(-usecOf(double(frames)));
        m_settled = true;
        m_steeredAt = nowUsec;
        return;
    }
    const double seconds = double(nowUsec - m_steeredAt) / 1e6;
    m_steeredAt = nowUsec;
    const double error = offset / 1e6;
    m_integral = std::clamp(m_integral + Integral * error * seconds, -MaxCorrection, MaxCorrection);
    m_ratio = std::clamp(1 + m_integral + Proportional * error, 1 - 2 * MaxCorrection,
                         1 + 2 * MaxCorrection);
    soxr_set_io_ratio(m_resampler.get(), 1 / m_ratio, size_t(m_format.rate / 20));
}

void CallMix::microphoneGone() {
    m_micPlaced = false;
    m_microLate.clear();
    // What it gave stays; the resampler starts afresh with the next input.
    m_microHeld = 0;
    if (m_resampler)
        soxr_clear(m_resampler.get());
    if (m_resampler)
        soxr_set_io_ratio(m_resampler.get(), 1 / m_ratio, 0);
}

void CallMix::microphoneDelayChanged() {
    if (!m_micPlaced)
        return;
    m_settled = false;
    m_placedAt = m_steeredAt;
    m_microLate.clear();
}

void CallMix::finish() {
    emitUpTo(m_computerEnd);
}

float CallMix::takeComputerPeak() {
    return std::exchange(m_computerPeak, 0.0f);
}
float CallMix::takeMicrophonePeak() {
    return std::exchange(m_microPeak, 0.0f);
}

} // namespace mci::pulse
