/*
 * Turns the counts of a capture into whole frames skipped (input not sent) and refused (time
 * beyond what was written while the buffer was full), each rounded down to a multiple of frame.
 */
#include "platform/mci/CaptureLoss.h"

#include <algorithm>

namespace mci {

CaptureLoss captureLoss(const CaptureCount& count) {
    // A frame of 0 counts as 1, so the divisions below are always defined.
    const uint64_t frame = std::max<uint64_t>(count.frame, 1);
    CaptureLoss loss;
    if (count.unsent > 0)
        loss.skipped = uint64_t(count.unsent) / frame * frame;
    const uint64_t held = uint64_t(std::max<int64_t>(count.held, 0));
    const bool filled =
        count.buffer > 0 && (count.pause + count.tolerance >= count.buffer ||
                             held + count.fragment + count.tolerance >= count.buffer);
    const uint64_t written = uint64_t(std::max<int64_t>(count.written, 0));
    if (filled && count.elapsed > written + count.tolerance)
        loss.refused = (count.elapsed - written) / frame * frame;
    return loss;
}

} // namespace mci
