#pragma once

#include "platform/mci/SoundStretches.h"

#include <filesystem>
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

// Reads the sound file `in` (WAV, FLAC, Ogg Vorbis, Opus, MP3; mono or stereo)
// twice: once for its levels, once to write each stretch of sound into its own
// numbered file, as 16-bit sound in the type `out` names. Each file is written
// beside its name and renamed into place. A numbered file there already is left
// alone and nothing is written unless `replace`.
SplitOutcome splitSoundFile(const SplitRequest& request);

} // namespace mci
