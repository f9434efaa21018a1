#pragma once

#include "platform/mci/AudioBackend.h"
#include "platform/mci/Spool.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct sf_private_tag;
struct soxr;

namespace mci {

// What a saved file holds, chosen by the extension of its name.
enum class SoundFileType { Wave, Flac, Vorbis, Opus, Mp3 };

// .flac, .ogg/.oga, .opus and .mp3 in any case; WAV for any other name.
SoundFileType soundFileTypeOf(const std::filesystem::path& name);

// The rate a file of `type` stores a take of `takeRate` at: the take's own
// where the type allows it, else the next allowed rate above (the highest at most).
int storedRate(SoundFileType type, int takeRate);

// Turns a take's bytes into a file of one type, chunk by chunk. A save and the
// encoding during a take hand it the same chunks, so both write the same file.
class SoundEncoder {
public:
    // Frames of every chunk given to write() but the last.
    static constexpr size_t ChunkFrames = 64 * 1024;

    // Writes into the open file `fd`, which stays open. A WAV file is RF64
    // when `rf64`.
    SoundEncoder(int fd, SoundFileType type, const AudioFormat& take, bool rf64 = false);
    ~SoundEncoder();
    SoundEncoder(const SoundEncoder&) = delete;
    SoundEncoder& operator=(const SoundEncoder&) = delete;

    // False when the file could not be begun.
    bool opened() const { return m_file != nullptr; }
    // `bytes` of the take, in whole frames. False once the encoder refused or
    // writing failed.
    bool write(const char* data, size_t bytes);
    // Ends the file. False when it, or any write before, failed.
    bool finish();

private:
    bool writeSamples(std::span<const int16_t> samples);
    bool writeFloats(std::span<float> samples);
    bool resample(size_t frames);

    SoundFileType m_type;
    AudioFormat m_take;
    sf_private_tag* m_file = nullptr;
    bool m_ok = false;
    bool m_empty = true;
    std::unique_ptr<soxr, void (*)(soxr*)> m_resampler{nullptr, nullptr};
    std::vector<int16_t> m_samples;
    std::vector<float> m_in;
    std::vector<float> m_out;
};

// Joining FLAC streams of blocks of one fixed size, as if one encoder had
// written them: the second's frames renumbered to follow the first's, then
// appended to it, STREAMINFO's length and frame sizes made whole. Its MD5
// signature becomes 0, "not known": no one encoder saw all the audio.
struct FlacFrames {
    unsigned block = 0;            // samples per block
    uint64_t samples = 0;          // in these frames
    uint64_t precedingSamples = 0; // in the stream they follow
    uint64_t minFrameBytes = 0;
    uint64_t maxFrameBytes = 0;
    uint64_t bytes = 0;
};
// Writes the frames of the FLAC stream in `stream`, renumbered to follow
// `precedingSamples` samples, into `out` from its start. Nothing when the
// stream is not as expected.
std::optional<FlacFrames> renumberFlacFrames(int stream, uint64_t precedingSamples, int out);
// Appends `frames`, written into `framesFd`, to the FLAC stream in `fd`, which
// must hold exactly the samples they follow. False otherwise or when writing
// fails; `fd` may then hold part of them.
bool appendFlacFrames(int fd, int framesFd, const FlacFrames& frames);

} // namespace mci
