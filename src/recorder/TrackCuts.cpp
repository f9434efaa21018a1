/*
 * Turns a recorded take and the track changes a player announced into the files to write.
 * trackPieces converts each change from milliseconds to frames. trackStretches cuts the take at
 * each change, with placeCut moving every cut onto a nearby quiet block of the per-block peaks,
 * and notes which change owns each stretch. Stretches where no block reaches the threshold are
 * dropped; the rest are named by trackFileStem and tagged by trackTags.
 */
#include "recorder/TrackCuts.h"

#include "platform/mci/SoundSplit.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>

QString trackFileStem(const TrackInfo& track) {
    // When artist or title is empty the two are simply joined, which gives the other alone, or an
    // empty stem.
    QString stem = track.artist.isEmpty() || track.title.isEmpty()
                       ? track.artist + track.title
                       : track.artist + QStringLiteral(" - ") + track.title;
    // Each unwanted character becomes one '_', so the length is kept.
    for (QChar& c : stem) {
        if (c.unicode() < 0x20 || c == u'\x7f' || QStringLiteral("/\\:*?\"<>|").contains(c))
            c = u'_';
    }
    stem = stem.trimmed();
    // Runs after trimmed(), so dots and blanks are stripped from the front only: " . x" becomes
    // "x".
    while (stem.startsWith(u'.') || stem.startsWith(u' '))
        stem.remove(0, 1);
    // Room for _2 and the extension within the usual 255 bytes.
    while (stem.toUtf8().size() > 200)
        stem.chop(1);
    return stem;
}

int64_t placeCut(std::span<const float> blockPeaks, int64_t blockFrames, int64_t announced,
                 int64_t windowFrames, double thresholdDb) {
    // Works in blocks. The announced frame's block is announced / blockFrames, and outward checks
    // go to windowFrames / blockFrames blocks on each side. At each distance the earlier side is
    // tried first, so a tie goes to the earlier quiet. With blockFrames 1000, announced 5500,
    // block 5 loud and block 4 low, the cut is 5000, the end of block 4.
    const float low = mci::peakOfDb(thresholdDb);
    const auto isLow = [&](int64_t block) {
        // Blocks outside the peaks count as loud, so the search never lands past either end of the
        // take.
        return block >= 0 && block < int64_t(blockPeaks.size()) && blockPeaks[size_t(block)] < low;
    };
    const int64_t at = announced / blockFrames;
    if (isLow(at))
        return announced;
    const int64_t reach = windowFrames / blockFrames;
    for (int64_t d = 1; d <= reach; ++d) {
        // Before the announcement the low block's end is nearest; after it, its start.
        if (isLow(at - d))
            return (at - d + 1) * blockFrames;
        if (isLow(at + d))
            return (at + d) * blockFrames;
    }
    return announced;
}

std::vector<mci::Stretch> trackStretches(std::span<const float> blockPeaks, int64_t blockFrames,
                                         int64_t totalFrames,
                                         const std::vector<TrackChange>& changes,
                                         int64_t windowFrames, double thresholdDb,
                                         std::vector<size_t>& changeOfStretch) {
    // Begins with one stretch over the whole take that no change owns, marked SIZE_MAX. Each
    // change then splits the last stretch at its cut, so the stretches stay contiguous and the
    // last one always ends at totalFrames.
    std::vector<mci::Stretch> stretches{{0, totalFrames}};
    changeOfStretch = {SIZE_MAX};
    for (size_t k = 0; k < changes.size(); ++k) {
        const int64_t announced = std::clamp<int64_t>(changes[k].at, 0, totalFrames);
        // Clamped both before and after placeCut, because an announcement, or the edge of a low
        // block found near it, may lie beyond totalFrames.
        const int64_t cut = std::clamp<int64_t>(
            placeCut(blockPeaks, blockFrames, announced, windowFrames, thresholdDb), 0,
            totalFrames);
        // A change at frame 0, or two changes placed in the same quiet, split nothing; the later
        // change takes over the stretch.
        if (cut <= stretches.back().begin) {
            // Nothing of the stretch before is left: this track takes its place.
            changeOfStretch.back() = k;
            continue;
        }
        stretches.back().end = cut;
        stretches.push_back({cut, totalFrames});
        changeOfStretch.push_back(k);
    }
    return stretches;
}

mci::SoundTags trackTags(const TrackInfo& track, const mci::SoundTags& given,
                         const QString& recordedOn) {
    // Starts from given and overwrites only what the player filled in. The track number is taken
    // only when it is positive, and recordedOn only when given has no date.
    mci::SoundTags tags = given;
    const auto take = [](std::string& field, const QString& value) {
        if (!value.isEmpty())
            field = value.toStdString();
    };
    take(tags.title, track.title);
    take(tags.artist, track.artist);
    take(tags.album, track.album);
    if (track.trackNumber > 0)
        tags.track = std::to_string(track.trackNumber);
    if (tags.date.empty())
        tags.date = recordedOn.toStdString();
    return tags;
}

std::vector<TrackPiece> trackPieces(const mci::SoundLevels& levels,
                                    std::vector<TrackChange> changes, const QString& file,
                                    double thresholdDb, const mci::SoundTags& given,
                                    const QString& recordedOn) {
    // Multiplies before dividing to keep precision: 2500 ms at 44100 gives 110250 frames.
    for (TrackChange& change : changes)
        change.at = change.at * levels.rate / 1000;
    std::vector<size_t> changeOf;
    // A cut may move up to one and a half seconds either way, rate * 3 / 2 frames.
    const std::vector<mci::Stretch> stretches =
        trackStretches(levels.peaks, levels.blockFrames, levels.totalFrames, changes,
                       int64_t(levels.rate) * 3 / 2, thresholdDb, changeOf);
    const float low = mci::peakOfDb(thresholdDb);
    const QFileInfo info(file);
    const QString ext = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    QString previous = info.completeBaseName();
    std::vector<TrackPiece> pieces;
    for (size_t k = 0; k < stretches.size(); ++k) {
        const mci::Stretch& s = stretches[k];
        // Covers every block that overlaps the stretch. The end is rounded up to the block holding
        // s.end - 1 and capped at the number of peaks.
        const auto first = levels.peaks.begin() + s.begin / levels.blockFrames;
        const auto last = levels.peaks.begin() +
                          std::min<int64_t>((s.end + levels.blockFrames - 1) / levels.blockFrames,
                                            int64_t(levels.peaks.size()));
        // A silent stretch is skipped before its name is looked at, so previous still holds the
        // name last written.
        if (std::none_of(first, last, [low](float peak) { return peak >= low; }))
            continue;
        // Only stretch 0 can be unowned; its empty TrackInfo leaves the file's own base name in
        // use.
        const TrackInfo track = changeOf[k] == SIZE_MAX ? TrackInfo{} : changes[changeOf[k]].track;
        // A stretch without a name (an advert, a stream that tells nothing)
        // takes the one before it, numbered on.
        if (const QString stem = trackFileStem(track); !stem.isEmpty())
            previous = stem;
        // Pieces can share a path, as a nameless stretch reuses the name before it.
        pieces.push_back(
            {s, info.dir().filePath(previous + ext), trackTags(track, given, recordedOn)});
    }
    return pieces;
}
