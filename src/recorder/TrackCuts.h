#pragma once

#include "platform/mci/SoundStretches.h"
#include "platform/mci/SoundTags.h"

#include <QString>
#include <cstdint>
#include <span>
#include <vector>

// What a player says it plays.
struct TrackInfo {
    QString id; // the player's own id of the track, if it gives one
    QString title;
    QString artist; // several joined by ", "
    QString album;
    int trackNumber = 0;
    bool known() const { return !title.isEmpty() || !artist.isEmpty(); }
    // The same track, however often the player repeats its metadata.
    bool sameTrack(const TrackInfo& other) const {
        return id == other.id && title == other.title && artist == other.artist &&
               album == other.album;
    }
};

// A track change as the take heard of it: `at` frames into the take.
struct TrackChange {
    int64_t at = 0;
    TrackInfo track;
};

// "ARTIST - TITLE", or the one of them there is, with what a file name cannot
// hold (or holds badly elsewhere: / \ : * ? " < > | and control characters)
// replaced by _, without leading dots and blanks; empty when neither is known.
QString trackFileStem(const TrackInfo& track);

// Where to cut near `announced`: within `windowFrames` either side, at the low
// point (a block below the threshold) nearest to it, at the edge of that low
// stretch nearest to it; at `announced` itself when it lies in one or none is
// there. `blockPeaks` are of blocks of `blockFrames` frames.
int64_t placeCut(std::span<const float> blockPeaks, int64_t blockFrames, int64_t announced,
                 int64_t windowFrames, double thresholdDb);

// The take cut at each change, in order, into stretches that follow one
// another with nothing lost or doubled; stretch k+1 is the track of change k,
// stretch 0 what played before the first change. A change placed at or before
// the previous cut is merged into it.
std::vector<mci::Stretch> trackStretches(std::span<const float> blockPeaks, int64_t blockFrames,
                                         int64_t totalFrames,
                                         const std::vector<TrackChange>& changes,
                                         int64_t windowFrames, double thresholdDb,
                                         std::vector<size_t>& changeOfStretch);

// The tags of a track's file: the player's, then `given` where it says nothing,
// and the date of recording.
mci::SoundTags trackTags(const TrackInfo& track, const mci::SoundTags& given,
                         const QString& recordedOn);

namespace mci {
struct SoundLevels;
}

// One file to write from a whole take: which stretch, under which name, with
// which tags.
struct TrackPiece {
    mci::Stretch stretch;
    QString file;
    mci::SoundTags tags;
};
// A file per track the player announced (`changes` at milliseconds of the take),
// in `file`'s folder and type, named and tagged from the track; a stretch with
// no name takes the one before it (`file`'s own at first). What holds no sound
// at all (before the first track, after the last) is left out.
std::vector<TrackPiece> trackPieces(const mci::SoundLevels& levels,
                                    std::vector<TrackChange> changes, const QString& file,
                                    double thresholdDb, const mci::SoundTags& given,
                                    const QString& recordedOn);
