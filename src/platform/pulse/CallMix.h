#pragma once

#include "platform/mci/AudioBackend.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

struct soxr;

namespace mci::pulse {

// A call's take: what the computer plays and what the microphone hears, two
// devices with two clocks, laid on one timeline and summed. The computer's side
// is the take's clock; the microphone's input is resampled at a ratio that keeps
// it there, steered by how late each side's input arrives against the steady
// clock (the least lateness over a few seconds, which jitter does not disturb).
//
// The sides are summed in 32 bits and the sum limited to the format's range, not
// scaled down: either side alone comes out at its own level, and the computer's
// side alone exactly as the server gave it. Not thread-safe: the caller locks.
class CallMix {
public:
    using Emit = std::function<void(const void* data, size_t bytes)>;

    // How long past a fragment the computer's input waits for the microphone's
    // before that part of the microphone counts as silence.
    static constexpr uint64_t SlackUsec = 250'000;
    // How far apart the sides may drift before the microphone is moved at once
    // rather than resampled back into place.
    static constexpr double JumpUsec = 20'000;
    // The least lateness is taken over this long, or four fragments if longer.
    static constexpr uint64_t WindowUsec = 2'000'000;

    // `fragmentUsec`: how much input the server gathers before handing it over.
    CallMix(const AudioFormat& format, Emit emit, uint64_t fragmentUsec = 0);
    void setFragment(uint64_t fragmentUsec);
    ~CallMix();
    CallMix(const CallMix&) = delete;
    CallMix& operator=(const CallMix&) = delete;

    // Input of the computer's side that arrived at `nowUsec` (steady clock).
    void addComputer(const void* data, size_t bytes, uint64_t nowUsec);
    // The take goes on by `bytes` that the caller fills itself (a hole the server
    // reported): what is held is handed over first.
    void skipComputer(size_t bytes);
    // Input of the microphone, in the take's format at its nominal rate.
    void addMicrophone(const void* data, size_t bytes, uint64_t nowUsec);
    // The microphone is gone: silence on its side until it gives input again,
    // which is placed afresh.
    void microphoneGone();
    // The server holds the microphone's input for another length of time before
    // handing it over: its input is placed afresh once its lateness is known.
    void microphoneDelayChanged();
    // Hands over everything held.
    void finish();

    uint64_t emittedFrames() const { return m_emitted; }
    // Output frames made of each microphone frame now.
    double ratio() const { return m_ratio; }
    // How much later the microphone's input arrives than it should, in
    // microseconds: what is still to be steered away.
    double offsetUsec() const;
    bool microphonePlaced() const { return m_micPlaced; }
    // The loudest sample of each side since last asked, 0..1.
    float takeComputerPeak();
    float takeMicrophonePeak();

private:
    // The least of the values pushed within the window.
    class LeastInWindow {
    public:
        void push(uint64_t at, double value, uint64_t window);
        bool empty() const { return m_values.empty(); }
        double least() const { return m_values.front().second; }
        void shift(double by);
        void clear() { m_values.clear(); }

    private:
        std::deque<std::pair<uint64_t, double>> m_values;
    };

    int32_t toInt(const unsigned char* data, size_t index) const;
    void emitUpTo(uint64_t frame);
    void placeMicrophone(const float* samples, size_t frames);
    void moveMicroEnd(int64_t end);
    void steer(uint64_t nowUsec);
    void resetResampler();
    double usecOf(double frames) const { return frames * 1e6 / m_format.rate; }

    const AudioFormat m_format;
    const int m_channels;
    const int32_t m_min;
    const int32_t m_max;
    uint64_t m_slackFrames = 0;
    uint64_t m_windowUsec = WindowUsec;
    uint64_t m_settleUsec = 0;
    Emit m_emit;
    uint64_t m_emitted = 0;          // frames handed over
    uint64_t m_computerEnd = 0;      // the computer's side reached here
    std::vector<int32_t> m_computer; // from m_emitted to m_computerEnd, interleaved
    std::vector<int32_t> m_micro;    // from m_emitted on, as far as the microphone reached
    int64_t m_microEnd = 0;          // the microphone reached here (may be behind m_emitted)
    bool m_micPlaced = false;
    uint64_t m_placedAt = 0;
    bool m_settled = false;
    LeastInWindow m_computerLate;
    LeastInWindow m_microLate;
    double m_ratio = 1;
    double m_microHeld = 0; // input frames the resampler has not made output of yet
    double m_integral = 0;
    uint64_t m_steeredAt = 0;
    std::unique_ptr<soxr, void (*)(soxr*)> m_resampler;
    std::vector<float> m_in;
    std::vector<float> m_out;
    std::vector<unsigned char> m_bytes;
    float m_computerPeak = 0;
    float m_microPeak = 0;
};

} // namespace mci::pulse
