/*
 * Tests the helpers that cut a recording at track changes. It covers file stems built from player
 * metadata, placing a cut at the nearest low point, turning changes into back-to-back stretches,
 * merging the player's tags with the given ones, and reading player metadata into a TrackInfo.
 * Signals are drawn as strings of 10-frame blocks, so every expected position is a frame number.
 */
#include "recorder/TrackCuts.h"
#include "recorder/TrackFollower.h"

#include <QDBusArgument>
#include <QStringList>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(TrackCuts, FileStemsFromWhatThePlayerSays) {
    struct Case {
        QString artist, title, expected;
    };
    const Case cases[] = {
        {QStringLiteral("Artist"), QStringLiteral("Title"), QStringLiteral("Artist - Title")},
        {QString(), QStringLiteral("Title only"), QStringLiteral("Title only")},
        {QStringLiteral("Artist only"), QString(), QStringLiteral("Artist only")},
        {QString(), QString(), QString()},
        {QStringLiteral("AC/DC"), QStringLiteral("What? \"Yes\" <no> a|b*c:d\\e"),
         QStringLiteral("AC_DC - What_ _Yes_ _no_ a_b_c_d_e")},
        {QString(), QStringLiteral("../../etc/passwd"), QStringLiteral("_.._etc_passwd")},
        {QString(), QStringLiteral("..hidden"), QStringLiteral("hidden")},
        {QStringLiteral("Ωmega"), QStringLiteral("Line\nbreak\ttab"),
         QStringLiteral("Ωmega - Line_break_tab")},
    };
    for (const Case& c : cases) {
        TrackInfo track;
        track.artist = c.artist;
        track.title = c.title;
        EXPECT_EQ(trackFileStem(track), c.expected) << c.title.toStdString();
    }
    TrackInfo longTrack;
    // 300 copies of é make 600 UTF-8 bytes, and the stem must be cut to at most 200.
    longTrack.title = QString(300, u'é');
    EXPECT_LE(trackFileStem(longTrack).toUtf8().size(), 200);
}

// Blocks of 10 frames: '#' loud, '.' below -45 dBFS.
std::vector<float> blocks(const char* drawing) {
    // 0.001 is -60 dBFS, below the -45 threshold the cut tests pass; 0.5 is far above it.
    std::vector<float> peaks;
    for (const char* c = drawing; *c; ++c)
        peaks.push_back(*c == '#' ? 0.5f : 0.001f);
    return peaks;
}

TEST(TrackCuts, CutsFallAtTheNearestLowPointWithinTheWindow) {
    struct Case {
        const char* name;
        const char* drawing;
        int64_t announced;
        int64_t window;
        int64_t expected;
    };
    // In "#.########.#" the low points are frames 10..20 and 100..110. Announced 75 is 55 from the
    // first and 25 from the second, so within the 60 window the cut moves to 100. In
    // "#....#######" the low stretch ends at 50, which is 55 from 105 and past the 40 window.
    const Case cases[] = {
        {"announced in a low stretch: there", "####....####", 55, 30, 55},
        {"announced early, low point after: its start", "######...###", 25, 40, 60},
        {"announced late, low point before: its end", "###...######", 85, 40, 60},
        {"the nearer of two low points", "#.########.#", 75, 60, 100},
        {"no low point within the window: the announcement", "#....#######", 105, 40, 105},
        {"gapless: the announcement", "############", 63, 150, 63},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(placeCut(blocks(c.drawing), 10, c.announced, c.window, -45), c.expected);
    }
}

TEST(TrackCuts, StretchesFollowOneAnotherWithNothingLostOrDoubled) {
    // The low stretches lie at frames 0..20, 60..80, 120..140 and 180..220.
    const std::vector<float> peaks = blocks("..####..####..####....");
    const int64_t total = 220;
    std::vector<TrackChange> changes(3);
    changes[0].at = 0;
    changes[0].track.title = QStringLiteral("one");
    changes[1].at = 75; // in the gap at 60..80
    changes[1].track.title = QStringLiteral("two");
    changes[2].at = 115; // early: the gap is 120..140
    changes[2].track.title = QStringLiteral("three");
    std::vector<size_t> changeOf;
    // 30 is how far a change may move and -45 is the low threshold. changeOf receives, for each
    // stretch, the index of the change that opens it.
    const auto stretches = trackStretches(peaks, 10, total, changes, 30, -45, changeOf);
    const std::vector<mci::Stretch> expected = {{0, 75}, {75, 120}, {120, 220}};
    ASSERT_EQ(stretches.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_EQ(stretches[k], expected[k]) << k;
    // The change at the very start takes the place of the stretch before it.
    EXPECT_EQ(changeOf, (std::vector<size_t>{0, 1, 2}));

    // A change that would fall before the cut before it does not go back in time.
    changes[2].at = 40;
    // Any cut within 30 frames of 40 lies before the cut at 75. So the third change opens the
    // stretch from 75 in place of the second change, leaving two stretches.
    const auto again = trackStretches(peaks, 10, total, changes, 30, -45, changeOf);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again.back(), (mci::Stretch{75, 220}));
    EXPECT_EQ(changeOf.back(), 2u);
}

TEST(TrackCuts, TagsFromThePlayerThenTheCommandLine) {
    TrackInfo track;
    track.title = QStringLiteral("Titre é");
    track.artist = QStringLiteral("A, B");
    track.trackNumber = 4;
    mci::SoundTags given;
    given.album = "Given album";
    given.title = "Given title";
    // The player's title and artist win over the given title. The album comes from the given tags
    // because the player sent none. The track number becomes the text "4", and the date argument
    // fills in the date that the given tags lack.
    const mci::SoundTags tags = trackTags(track, given, QStringLiteral("2026-12-18"));
    EXPECT_EQ(tags, (mci::SoundTags{"Titre é", "A, B", "Given album", "2026-12-18", "4"}));
    given.date = "1999";
    // A date in the given tags wins over the date argument.
    EXPECT_EQ(trackTags(TrackInfo{}, given, QStringLiteral("2026-12-18")).date, "1999");
}

TEST(TrackCuts, MetadataAsPlayersSendIt) {
    QVariantMap metadata;
    // The spaces around the title are trimmed, the artist list is joined with ", ", and the
    // trackid object path becomes its path text.
    metadata[QStringLiteral("xesam:title")] = QStringLiteral(" Song ");
    metadata[QStringLiteral("xesam:artist")] =
        QStringList{QStringLiteral("One"), QStringLiteral("Two")};
    metadata[QStringLiteral("xesam:album")] = QStringLiteral("Album");
    metadata[QStringLiteral("xesam:trackNumber")] = 7;
    metadata[QStringLiteral("mpris:trackid")] =
        QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/example/track/7")));
    const TrackInfo track = TrackFollower::trackOf(metadata);
    EXPECT_EQ(track.title, QStringLiteral("Song"));
    EXPECT_EQ(track.artist, QStringLiteral("One, Two"));
    EXPECT_EQ(track.album, QStringLiteral("Album"));
    EXPECT_EQ(track.trackNumber, 7);
    EXPECT_EQ(track.id, QStringLiteral("/org/example/track/7"));
    // An empty map yields a track that is not known.
    EXPECT_FALSE(TrackFollower::trackOf({}).known());
}

} // namespace
