/*
 * Tracks when audio last arrived and when it was last loud, and derives one notice from how old
 * each is.
 */
#include "app/SignalWatch.h"

void SignalWatch::begin(int64_t ms) {
    m_lastSound = ms;
    m_lastArrival = ms;
    m_notice = Notice::None;
}

void SignalWatch::observe(int64_t ms, double peak, bool arrived) {
    if (arrived)
        m_lastArrival = ms;
    if (arrived && peak >= SilenceLevel)
        m_lastSound = ms;
    // Checked first: with no arrivals the sound time stops too, so a stall would otherwise read as
    // silence.
    if (ms - m_lastArrival >= StalledMs)
        m_notice = Notice::Stalled;
    else if (ms - m_lastSound >= SilentMs)
        m_notice = Notice::Silent;
    else
        m_notice = Notice::None;
}
