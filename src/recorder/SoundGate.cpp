/*
 * Decides from a take's arriving peaks when it should stop, and picks from a finished take's block
 * peaks the stretches to keep as files. It applies the thresholds, hang times and pre-roll of
 * SilenceRules.
 */
#include "recorder/SoundGate.h"

#include <cmath>

bool SoundGate::feed(double peak, int64_t takeMs) {
    // Clamped at zero, so a take length that goes backwards adds no quiet time.
    const int64_t passed = std::max<int64_t>(0, takeMs - m_lastMs);
    m_lastMs = takeMs;
    if (peak >= mci::peakOfDb(m_rules.thresholdDb)) {
        m_heard = true;
        m_quietMs = 0;
        return false;
    }
    if (!m_rules.stopAfterSilenceSeconds || waiting())
        return false;
    m_quietMs += passed;
    // Example: 2.5 s of silence needs 2500 ms of quiet in a row; any peak at or above the
    // threshold resets it.
    return m_quietMs >= std::llround(*m_rules.stopAfterSilenceSeconds * 1000);
}

std::vector<mci::Stretch> keptStretches(std::span<const float> blockPeaks, int64_t blockFrames,
                                        int64_t totalFrames, int rate, const SilenceRules& rules) {
    mci::StretchRules stretchRules;
    stretchRules.thresholdDb = rules.thresholdDb;
    stretchRules.preRollFrames = std::llround(rules.preRollSeconds * rate);
    // A split uses its own hang time; otherwise the stop-after-silence time, or 0.
    const double hang = rules.splitAtSilence ? rules.splitSilenceSeconds
                                             : rules.stopAfterSilenceSeconds.value_or(0);
    stretchRules.hangFrames = std::llround(hang * rate);
    std::vector<mci::Stretch> stretches =
        mci::soundStretches(blockPeaks, blockFrames, totalFrames, stretchRules);
    if (stretches.empty())
        return rules.startOnSound || totalFrames == 0 ? stretches
                                                      : std::vector<mci::Stretch>{{0, totalFrames}};
    if (!rules.startOnSound && !rules.splitAtSilence)
        stretches.front().begin = 0;
    if (!rules.stopAfterSilenceSeconds && !rules.splitAtSilence)
        stretches.back().end = totalFrames;
    if (!rules.splitAtSilence)
        stretches = {{stretches.front().begin, stretches.back().end}};
    return stretches;
}
