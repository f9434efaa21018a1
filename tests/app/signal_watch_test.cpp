/*
 * Checks the notice a SignalWatch gives as timed readings are fed to it. Each case starts a watch
 * at 0 ms, observes its readings in order and compares the notice after each one. A final begin at
 * the last reading's time must clear whatever notice was showing.
 */
#include "app/SignalWatch.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using Notice = SignalWatch::Notice;

// One reading fed to observe: its time in ms, its peak level, whether audio arrived at all, and
// the notice expected right after it.
struct Reading {
    int64_t ms;
    double peak;
    bool arrived;
    Notice expected;
};

TEST(SignalWatch, SilenceAndStallsAreToldUntilSoundArrives) {
    // A faint peak of 0.001 counts as sound in the first case, while 0.0009 counts as silence, so
    // the level that counts as sound lies between them.
    const double loud = 0.5, quiet = 0.0009, faint = 0.001;
    // Silence is told 5000 ms after begin or after the last sound: sound at 9100 and quiet at
    // 14000 gives no notice, quiet at 14100 gives Silent. A stall is told after 2000 ms without
    // audio, and it outranks silence: the last case is Stalled at 5000, not Silent.
    const struct {
        const char* name;
        std::vector<Reading> readings;
    } cases[] = {
        {"sound all along",
         {{1000, loud, true, Notice::None},
          {6000, loud, true, Notice::None},
          {12000, faint, true, Notice::None}}},
        {"silence for 5 s, then sound",
         {{1000, quiet, true, Notice::None},
          {4900, quiet, true, Notice::None},
          {5000, quiet, true, Notice::Silent},
          {9000, 0, true, Notice::Silent},
          {9100, loud, true, Notice::None},
          {14000, quiet, true, Notice::None},
          {14100, quiet, true, Notice::Silent}}},
        {"nothing arrives for 2 s, then silence arrives, then sound",
         {{1900, 0, false, Notice::None},
          {2000, 0, false, Notice::Stalled},
          {4000, 0, false, Notice::Stalled},
          {4100, 0, true, Notice::None},
          {5000, 0, true, Notice::Silent},
          {5100, loud, true, Notice::None}}},
        {"a stall after sound",
         {{3000, loud, true, Notice::None},
          {4900, 0, false, Notice::None},
          {5000, 0, false, Notice::Stalled},
          {5100, loud, true, Notice::None}}},
        {"a level without audio is no sound", {{5000, loud, false, Notice::Stalled}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignalWatch watch;
        watch.begin(0);
        EXPECT_EQ(watch.notice(), Notice::None);
        for (const Reading& r : c.readings) {
            watch.observe(r.ms, r.peak, r.arrived);
            EXPECT_EQ(watch.notice(), r.expected) << "at " << r.ms << " ms";
        }
        watch.begin(c.readings.back().ms);
        EXPECT_EQ(watch.notice(), Notice::None) << "a new recording starts afresh";
    }
}

} // namespace
