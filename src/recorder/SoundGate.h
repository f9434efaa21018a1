#pragma once

#include "platform/mci/SoundStretches.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// What a take does with silence: wait for sound before it counts, stop after
// silence, or become one file per stretch of sound.
struct SilenceRules {
    bool startOnSound = false;
    double thresholdDb = -45;
    double preRollSeconds = 1;
    std::optional<double> stopAfterSilenceSeconds;
    bool splitAtSilence = false;
    double splitSilenceSeconds = 5; // hang time of a split
    bool any() const { return startOnSound || stopAfterSilenceSeconds || splitAtSilence; }
};

// Follows a take's level as it arrives and says when it should stop.
class SoundGate {
public:
    explicit SoundGate(const SilenceRules& rules) : m_rules(rules) {}

    // The peak (0 to 1) of what arrived since the last call, the take now
    // `takeMs` long. True once the take should stop: the silence after sound (or
    // from the start, when the take does not wait for sound) has lasted long enough.
    bool feed(double peak, int64_t takeMs);
    // Still waiting for the first sound.
    bool waiting() const { return m_rules.startOnSound && !m_heard; }
    bool heard() const { return m_heard; }

private:
    SilenceRules m_rules;
    bool m_heard = false;
    int64_t m_lastMs = 0;
    int64_t m_quietMs = 0;
};

// The stretches of a finished take to keep, as files: one stretch (the take
// from its first sound less the pre-roll when it waited for sound, to its last
// sound and the hang time when it stopped after silence), or one per stretch
// of sound when split. Empty when it waited for sound and none came.
std::vector<mci::Stretch> keptStretches(std::span<const float> blockPeaks, int64_t blockFrames,
                                        int64_t totalFrames, int rate, const SilenceRules& rules);
