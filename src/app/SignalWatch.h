#pragma once

#include <cstdint>

// Tells a recording of nothing from a recording of something while it runs:
// silence (every sample below -60 dBFS) for 5 s, or no audio at all for 2 s,
// which is a stalled server. Fed with the recording's level readings; widget-free.
class SignalWatch {
public:
    enum class Notice { None, Silent, Stalled };

    static constexpr int64_t SilentMs = 5000;
    static constexpr int64_t StalledMs = 2000;
    // -60 dBFS of full scale.
    static constexpr double SilenceLevel = 0.001;

    // A recording starts at `ms` (any steady count of milliseconds).
    void begin(int64_t ms);
    // A reading at `ms`: the peak level (0 to 1) since the last one, and whether
    // any audio arrived since then.
    void observe(int64_t ms, double peak, bool arrived);
    Notice notice() const { return m_notice; }

private:
    int64_t m_lastSound = 0;
    int64_t m_lastArrival = 0;
    Notice m_notice = Notice::None;
};
