#include "platform/pulse/CaptureLoss.h"

#include <algorithm>

namespace mci {

CaptureLoss captureLoss(const CaptureCount& count) {
    const uint64_t frame = std::max<uint64_t>(count.frame, 1);
    CaptureLoss loss;
    if (count.unsent > 0)
        loss.skipped = uint64_t(count.unsent) / frame * frame;
    const uint64_t held = uint64_t(std::max<int64_t>(count.held, 0));
    const uint64_t margin = count.fragment + count.tolerance;
    // A server that refuses holds no more than its buffer: one holding more keeps
    // writing over what it holds and says what it threw away as skipped.
    const bool filled =
        count.buffer > 0 && held <= count.buffer + margin &&
        (count.pause + count.tolerance >= count.buffer || held + margin >= count.buffer);
    const uint64_t written = uint64_t(std::max<int64_t>(count.written, 0));
    if (filled && count.elapsed > written + count.tolerance)
        loss.refused = (count.elapsed - written) / frame * frame;
    return loss;
}

} // namespace mci
