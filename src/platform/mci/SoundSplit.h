#pragma once

#include "platform/mci/SoundStretches.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace mci {

// OUT-01.ext for 1, OUT-02.ext for 2...: the numbered file beside `out`.
std::filesystem::path numberedName(const std::filesystem::path& out, int number);

struct SplitRequest {
    std::filesystem::path in;
    std::filesystem::path out; // its extension gives the type
    double thresholdDb = -45;
    double silenceSeconds = 5;
    double preRollSeconds = 1;
    bool replace = false; // numbered files there already may be replaced
};

struct SplitOutcome {
    std::vector<std::filesystem::path> files; // written, in order
    std::vector<Stretch> stretches;           // in frames of the input
    int rate = 0;
    std::string error; // empty when every stretch was written
};

// The levels of a sound file, in blocks of 10 ms.
struct SoundLevels {
    std::vector<float> peaks; // 0 to 1, of both channels
    int64_t blockFrames = 0;
    int64_t totalFrames = 0;
    int rate = 0;
};
// Reads `in` (WAV, FLAC, Ogg Vorbis, Opus, MP3; mono or stereo) through; false
// with `error` set when it cannot.
bool readSoundLevels(const std::filesystem::path& in, SoundLevels& levels, std::string& error);

// Writes `stretches` of `in`, in order and apart, each into the file `nameOf`
// gives for its index, of the type that name's extension asks for, 16 bits,
// written beside and renamed into place. The files written are added to
// `written`; the error is returned, empty when all were.
std::string writeSoundStretches(const std::filesystem::path& in,
                                const std::vector<Stretch>& stretches,
                                const std::function<std::filesystem::path(size_t)>& nameOf,
                                std::vector<std::filesystem::path>& written);

// Reads the sound file `in` (WAV, FLAC, Ogg Vorbis, Opus, MP3; mono or stereo)
// twice: once for its levels, once to write each stretch of sound into its own
// numbered file, as 16-bit sound in the type `out` names. Each file is written
// beside its name and renamed into place. A numbered file there already is left
// alone and nothing is written unless `replace`.
SplitOutcome splitSoundFile(const SplitRequest& request);

} // namespace mci
