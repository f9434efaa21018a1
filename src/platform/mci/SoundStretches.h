#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace mci {

// Frames [begin, end) of a recording.
struct Stretch {
    int64_t begin = 0;
    int64_t end = 0;
    bool operator==(const Stretch&) const = default;
};

struct StretchRules {
    double thresholdDb = -45;  // sound is a block whose peak reaches this, in dBFS
    int64_t hangFrames = 0;    // a dip shorter than this stays in its stretch; kept after one
    int64_t preRollFrames = 0; // kept before a stretch's first sound
};

// The stretches of sound in a recording of `totalFrames` whose peaks, 0 to 1,
// are given for blocks of `blockFrames` frames (the last block may be shorter).
// Every block of sound is in a stretch; each stretch starts at most the
// pre-roll before its first sound and ends at most the hang time after its
// last; none overlap, and what lies between them is below the threshold.
std::vector<Stretch> soundStretches(std::span<const float> blockPeaks, int64_t blockFrames,
                                    int64_t totalFrames, const StretchRules& rules);

// The linear peak a level in dBFS stands for.
float peakOfDb(double db);

} // namespace mci
