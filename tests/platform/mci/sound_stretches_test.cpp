/*
 * Tests soundStretches, which turns per-block peak levels into frame ranges of sound, each widened
 * by pre-roll before it and hang time after it, and numberedName, which numbers output file names.
 * Each case draws its blocks as text. blocks() maps each character to a peak, and the test
 * compares the stretches found with the expected ones. It then checks that every block of sound
 * lies inside some stretch.
 */
#include "platform/mci/SoundSplit.h"
#include "platform/mci/SoundStretches.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Blocks of 10 frames drawn as text: '#' a block of sound (peak 0.5), '.' near
// silence (peak 0.001, -60 dBFS), '-' just under the threshold of -45 dBFS.
std::vector<float> blocks(const std::string& drawing) {
    std::vector<float> peaks;
    for (const char c : drawing)
        peaks.push_back(c == '#' ? 0.5f : c == '-' ? mci::peakOfDb(-45.5) : 0.001f);
    return peaks;
}

struct Case {
    const char* name;
    const char* drawing;
    // Total may be less than ten frames per block. In "a short last block" it is 55, and the
    // stretch then ends at 55.
    int64_t total; // frames; blocks are 10 frames
    int64_t hang;
    int64_t preRoll;
    std::vector<mci::Stretch> expected;
};

TEST(SoundStretches, StretchesKeepEverySoundWithPreRollAndHangTime) {
    // Worked example "one stretch": sound fills frames 60 to 80, pre-roll 20 moves the start to 40
    // and hang 30 moves the end to 110. In "a dip of the hang time exactly", the silence from 40
    // to 70 is 30 frames, so the first stretch ends at 70. The second's pre-roll would start at 60
    // and is cut to 70.
    const Case cases[] = {
        {"silence only", "..........", 100, 30, 20, {}},
        {"nothing at all", "", 0, 30, 20, {}},
        {"just under the threshold is silence", "...---...", 90, 30, 20, {}},
        {"sound throughout", "#####", 50, 30, 20, {{0, 50}}},
        {"one stretch, pre-roll and hang time in full",
         "......##........",
         160,
         30,
         20,
         {{40, 110}}},
        {"pre-roll cut at the start", ".##.......", 100, 30, 20, {{0, 60}}},
        {"hang time cut at the end", "......##", 80, 30, 20, {{40, 80}}},
        {"a short last block", ".....#", 55, 30, 20, {{30, 55}}},
        {"a dip shorter than the hang time stays one stretch",
         "..##..##......",
         140,
         30,
         10,
         {{10, 110}}},
        {"a dip of the hang time exactly splits",
         "..##...##......",
         150,
         30,
         10,
         {{10, 70}, {70, 120}}},
        {"pre-roll never reaches into the stretch before",
         "##....##........",
         160,
         30,
         50,
         {{0, 50}, {50, 110}}},
        {"three stretches, silence between left out",
         "#..........#..........#.....",
         280,
         30,
         20,
         {{0, 40}, {90, 150}, {200, 260}}},
        {"no hang time, no pre-roll: the sound alone", "..#..#", 60, 0, 0, {{20, 30}, {50, 60}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only hang time and pre-roll change; the threshold comes from the default rules.
        mci::StretchRules rules;
        rules.hangFrames = c.hang;
        rules.preRollFrames = c.preRoll;
        const std::vector<float> peaks = blocks(c.drawing);
        // 10 is the frames per block, matching the drawings.
        const std::vector<mci::Stretch> got = mci::soundStretches(peaks, 10, c.total, rules);
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].begin, c.expected[k].begin) << "stretch " << k;
            EXPECT_EQ(got[k].end, c.expected[k].end) << "stretch " << k;
        }
        // Whatever the case: every block of sound lies in a stretch.
        for (size_t i = 0; i < peaks.size(); ++i) {
            if (c.drawing[i] != '#')
                continue;
            const int64_t at = int64_t(i) * 10;
            bool inside = false;
            for (const mci::Stretch& s : got)
                inside = inside || (s.begin <= at && at < s.end);
            EXPECT_TRUE(inside) << "block " << i << " dropped";
        }
    }
}

TEST(SoundStretches, NumberedNamesFollowTheOutputName) {
    // The number goes before the last extension only, padded to two digits. Names without an
    // extension get it at the end, and numbers of three digits stay whole.
    EXPECT_EQ(mci::numberedName("/music/side.flac", 1), "/music/side-01.flac");
    EXPECT_EQ(mci::numberedName("side.a.mp3", 12), "side.a-12.mp3");
    EXPECT_EQ(mci::numberedName("take", 3), "take-03");
    EXPECT_EQ(mci::numberedName("take.wav", 100), "take-100.wav");
}

} // namespace
