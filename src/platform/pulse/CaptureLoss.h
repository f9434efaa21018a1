#pragma once

#include <cstdint>

namespace mci {

// What the sound server said of a capture stream at two moments, and what this
// side saw in between; bytes of the stream's format throughout.
struct CaptureCount {
    uint64_t elapsed = 0; // the clock's time between the two answers
    int64_t written = 0;  // how far the server's write index moved
    // At the second answer: the server's read index less what this side read.
    // Above zero, the server threw away what it had recorded and never sent it.
    int64_t unsent = 0;
    int64_t held = 0;      // what the server holds for this side, at the second answer
    uint64_t pause = 0;    // the longest time this side read nothing, in between
    uint64_t buffer = 0;   // the stream's buffer in the server, its real length
    uint64_t fragment = 0; // what the server gathers before it hands it over
    // The clock and the sound card's clock part by this much without a loss.
    uint64_t tolerance = 0;
    uint64_t frame = 1;
};

// Sound the server lost, in whole frames; never a delay that it made up for.
struct CaptureLoss {
    uint64_t skipped = 0; // thrown away unsent: missing where this side reads now
    // Its full buffer took none of it: missing after what the server held at the
    // second answer.
    uint64_t refused = 0;
    bool operator==(const CaptureLoss&) const = default;
};

// A stream whose buffer never filled lost nothing, however late this side read:
// the server held it all. Only a buffer that filled (this side paused for as long
// as it holds, or the server holds about all it can) refuses what the source
// records meanwhile, and that shows as the clock running ahead of what was written.
CaptureLoss captureLoss(const CaptureCount& count);

} // namespace mci
