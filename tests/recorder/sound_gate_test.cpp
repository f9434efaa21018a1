/*
 * Checks the recorder's silence rules in two ways. SoundGate is fed one level at a time with a
 * millisecond clock and must report when to stop and whether it still waits for sound.
 * keptStretches must turn the block peaks of a whole take into the frame ranges that are kept.
 * Each case draws its signal as a string and is traced by its name. The second half runs argument
 * lists through parseRecordOptions as the record command would, then checks the options it reads
 * and the inputs it refuses.
 */
#include "recorder/RecordCommand.h"
#include "recorder/SoundGate.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// One level a second: '#' sound, '.' silence (-60 dBFS).
struct GateCase {
    const char* name;
    SilenceRules rules;
    const char* levels;
    int stopsAfter; // seconds fed when feed() first says stop; -1 never
    bool waitingAtEnd;
};

// Sets only the two rules that the gate cases vary; every other SilenceRules field keeps its
// default.
SilenceRules rules(bool startOnSound, std::optional<double> stopAfter) {
    SilenceRules r;
    r.startOnSound = startOnSound;
    r.stopAfterSilenceSeconds = stopAfter;
    return r;
}

TEST(SoundGate, StopsOnlyAfterTheSilenceLastsLongEnough) {
    const GateCase cases[] = {
        {"waits for sound and never stops while waiting", rules(true, 2), "..........", -1, true},
        {"stops two seconds after the sound", rules(true, 2), "..##....", 6, false},
        {"a dip shorter than the silence does not stop", rules(true, 3), "#..#..#.....", 10, false},
        {"without waiting, silence from the start counts", rules(false, 2), "....", 2, false},
        {"no stop asked: never stops", rules(true, std::nullopt), "#.........", -1, false},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.name);
        SoundGate gate(c.rules);
        int stopped = -1;
        const std::string levels = c.levels;
        // Feeding stops at the first stop, so stopped holds that second. Level i is stamped (i +
        // 1) * 1000 ms, so in "..##...." the last sound is at 4000 ms and two seconds of silence
        // end at 6000, the sixth level. For "...." without waiting, the stop at the second level
        // (2000 ms) is two seconds counted from time zero.
        for (size_t i = 0; i < levels.size() && stopped < 0; ++i)
            if (gate.feed(levels[i] == '#' ? 0.5 : 0.001, int64_t(i + 1) * 1000))
                stopped = int(i + 1);
        EXPECT_EQ(stopped, c.stopsAfter);
        EXPECT_EQ(gate.waiting(), c.waitingAtEnd);
    }
}

// Blocks of 10 frames at 100 frames a second: '#' sound, '.' silence.
struct KeepCase {
    const char* name;
    SilenceRules rules;
    const char* blocks;
    std::vector<mci::Stretch> expected;
};

SilenceRules keep(bool startOnSound, std::optional<double> stopAfter, bool split) {
    SilenceRules r = rules(startOnSound, stopAfter);
    r.splitAtSilence = split;
    // At the 100 frames a second used below, the 0.2 s pre-roll is 20 frames and the 0.3 s split
    // hang time is 30 frames.
    r.preRollSeconds = 0.2;
    r.splitSilenceSeconds = 0.3;
    return r;
}

TEST(SoundGate, KeptStretchesFollowTheChosenRules) {
    const KeepCase cases[] = {
        {"start on sound keeps the pre-roll and all after",
         keep(true, std::nullopt, false),
         "......##....##....",
         {{40, 180}}},
        {"start on sound, nothing came: nothing kept",
         keep(true, std::nullopt, false),
         "......",
         {}},
        {"stop after silence ends the hang time after the last sound",
         keep(false, 0.2, false),
         "..##..##......",
         {{0, 100}}},
        {"stop after silence with no sound keeps the take",
         keep(false, 0.2, false),
         "....",
         {{0, 40}}},
        {"split: one file per stretch, silence between left out",
         keep(false, std::nullopt, true),
         "..##.......##......",
         {{0, 70}, {90, 160}}},
        {"split: a dip shorter than the hang time stays one file",
         keep(true, std::nullopt, true),
         "....##..##.......",
         {{20, 130}}},
    };
    for (const KeepCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> peaks;
        for (const char* b = c.blocks; *b; ++b)
            peaks.push_back(*b == '#' ? 0.5f : 0.001f);
        // Each peak stands for 10 frames, so the total is blocks times 10. In the first split
        // case, sound fills frames 20..40 and 110..130. The first stretch runs from 0, since there
        // is no waiting, to 40 + 30 = 70. The second runs from 110 - 20 = 90 to 130 + 30 = 160.
        const auto got = keptStretches(peaks, 10, int64_t(peaks.size()) * 10, 100, c.rules);
        // If the count is wrong, the ASSERT ends the test before the loop below can index past
        // either vector.
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].begin, c.expected[k].begin) << k;
            EXPECT_EQ(got[k].end, c.expected[k].end) << k;
        }
    }
}

} // namespace

namespace {

std::optional<RecordOptions> parse(std::vector<std::string> words, QString& error) {
    // Prepends a program name and the subcommand so the parser sees a full argv. words is taken by
    // value, so the char pointers into it stay valid for the whole call.
    words.insert(words.begin(), {"echotrap", "record"});
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    return parseRecordOptions(int(argv.size()), argv.data(), error);
}

TEST(RecordOptionsForMusic, SilenceTrackAndTagOptionsAreRead) {
    QString error;
    // The -50 after --start-on-sound is read as its threshold, and --artist=Ärtist shows that the
    // = form is accepted.
    auto o = parse({"--start-on-sound", "-50", "--pre-roll", "0.25", "--stop-after-silence", "7",
                    "--title", "Tïtle", "--artist=Ärtist", "--track", "3/9", "f.flac"},
                   error);
    ASSERT_TRUE(o) << error.toStdString();
    EXPECT_TRUE(o->silence.startOnSound);
    EXPECT_EQ(o->silence.thresholdDb, -50);
    EXPECT_EQ(o->silence.preRollSeconds, 0.25);
    EXPECT_EQ(o->silence.stopAfterSilenceSeconds, 7);
    EXPECT_FALSE(o->silence.splitAtSilence);
    EXPECT_EQ(o->tags, (mci::SoundTags{"Tïtle", "Ärtist", "", "", "3/9"}));
    EXPECT_EQ(o->file, QStringLiteral("f.flac"));

    o = parse({"--start-on-sound", "f.flac"}, error);
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->silence.startOnSound);
    // With no level after --start-on-sound, the threshold is -45.
    EXPECT_EQ(o->silence.thresholdDb, -45);
    EXPECT_EQ(o->file, QStringLiteral("f.flac"));

    o = parse({"--split-at-silence=2.5", "--threshold", "-30", "--split-at-tracks", "f.wav"},
              error);
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->silence.splitAtSilence);
    EXPECT_FALSE(o->silence.startOnSound);
    EXPECT_EQ(o->silence.splitSilenceSeconds, 2.5);
    EXPECT_EQ(o->silence.thresholdDb, -30);
    EXPECT_TRUE(o->splitAtTracks);

    // A bare file name sets no silence rule, no track splitting and no tags.
    o = parse({"f.wav"}, error);
    ASSERT_TRUE(o);
    EXPECT_FALSE(o->silence.any());
    EXPECT_FALSE(o->splitAtTracks);
    EXPECT_TRUE(o->tags.empty());
}

TEST(RecordOptionsForMusic, WrongValuesAreRefused) {
    const std::vector<std::vector<std::string>> wrong = {
        {"--start-on-sound=5", "f.wav"},
        {"--threshold", "x", "f.wav"},
        {"--pre-roll", "-1", "f.wav"},
        {"--stop-after-silence", "0", "f.wav"},
        {"--split-at-silence=abc", "f.wav"},
        {"--split-at-tracks=1", "f.wav"},
        {"--title"},
    };
    // Each list must be refused and must leave a message in error. The lone --title also has no
    // value and no file.
    for (const auto& words : wrong) {
        QString error;
        EXPECT_FALSE(parse(words, error)) << words[0];
        EXPECT_FALSE(error.isEmpty()) << words[0];
    }
}

} // namespace
