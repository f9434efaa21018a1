#include "platform/mci/SoundStretches.h"

#include <algorithm>
#include <cmath>

namespace mci {

float peakOfDb(double db) {
    return float(std::pow(10.0, db / 20));
}

std::vector<Stretch> soundStretches(std::span<const float> blockPeaks, int64_t blockFrames,
                                    int64_t totalFrames, const StretchRules& rules) {
    const float threshold = peakOfDb(rules.thresholdDb);
    // First the sound itself, blocks of sound closer than the hang time joined.
    std::vector<Stretch> sound;
    for (size_t i = 0; i < blockPeaks.size(); ++i) {
        if (!(blockPeaks[i] >= threshold))
            continue;
        const int64_t begin = int64_t(i) * blockFrames;
        const int64_t end = std::min(begin + blockFrames, totalFrames);
        if (begin >= end)
            break;
        if (!sound.empty() && begin - sound.back().end < rules.hangFrames)
            sound.back().end = end;
        else
            sound.push_back({begin, end});
    }
    // Then the pre-roll before and the hang time after, never into a neighbour.
    std::vector<Stretch> stretches;
    for (size_t k = 0; k < sound.size(); ++k) {
        const int64_t previousEnd = stretches.empty() ? 0 : stretches.back().end;
        const int64_t nextBegin = k + 1 < sound.size() ? sound[k + 1].begin : totalFrames;
        stretches.push_back({std::max(sound[k].begin - rules.preRollFrames, previousEnd),
                             std::min(sound[k].end + rules.hangFrames, nextBegin)});
    }
    return stretches;
}

} // namespace mci
