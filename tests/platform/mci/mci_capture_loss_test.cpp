#include "platform/pulse/CaptureLoss.h"

#include <gtest/gtest.h>

namespace {

using mci::CaptureCount;
using mci::CaptureLoss;

// 44.1 kHz stereo, 16 bits: a frame of 4 bytes; the servers' largest buffer.
constexpr int64_t Second = 176'400;
constexpr uint64_t Buffer = 4 * 1024 * 1024; // 23.78 s

int64_t seconds(double s) {
    return int64_t(s * Second) / 4 * 4;
}

struct Case {
    const char* what;
    double elapsed, written, unsent, held, pause;
    double skipped, refused;
};

TEST(CaptureLoss, OnlyWhatTheServerCouldNotKeepIsLost) {
    const Case cases[] = {
        {"steady input", 10, 10, 0, 0.5, 1.0, 0, 0},
        {"a stall of 8 s that the buffer held", 13, 13, 0, 8, 8, 0, 0},
        {"under load: reading late, never long", 10, 10, 0, 1.4, 1.6, 0, 0},
        // The server wrote less than the clock says, but its buffer never filled:
        // an output that rendered late, which a player made up for; not a loss.
        {"an output behind the clock", 10, 8, 0, 0.2, 3, 0, 0},
        {"the clock and the card drift apart", 10, 9.9, 0, Buffer / double(Second), 30, 0, 0},
        // A server that refuses what does not fit (its write index stands still).
        {"a stall of 30 s", 35, 28.78, 0, 23.5, 30, 0, 6.22},
        {"reading slower than the input comes", 10, 8, 0, 23.2, 0.5, 0, 2},
        // A server that throws away what it holds and sends the newest fragment.
        // One that writes over what it holds and throws all but the newest fragment
        // away, its write index behind the clock meanwhile.
        {"a stall of 32 s, the oldest thrown away", 35, 34.7, 31, 32, 32, 31, 0},
        {"input on its way when the server counted", 10, 10, -0.5, 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CaptureCount count;
        count.elapsed = uint64_t(seconds(c.elapsed));
        count.written = seconds(c.written);
        count.unsent = seconds(c.unsent);
        count.held = seconds(c.held);
        count.pause = uint64_t(seconds(c.pause));
        count.buffer = Buffer;
        count.fragment = uint64_t(Second);
        count.tolerance = uint64_t(seconds(0.25));
        count.frame = 4;
        const CaptureLoss loss = mci::captureLoss(count);
        EXPECT_EQ(loss.skipped, uint64_t(seconds(c.skipped)));
        EXPECT_NEAR(double(loss.refused), double(seconds(c.refused)), 8);
        EXPECT_EQ(loss.refused % 4, 0u);
    }
}

TEST(CaptureLoss, PartsOfFramesAndUnknownBuffersLoseNothing) {
    CaptureCount count;
    count.frame = 4;
    count.unsent = 6;
    count.elapsed = uint64_t(seconds(40));
    count.pause = uint64_t(seconds(40));
    count.written = seconds(10);
    // The server did not say how large its buffer is: nothing is taken for refused.
    EXPECT_EQ(mci::captureLoss(count), (CaptureLoss{4, 0}));
}

} // namespace
