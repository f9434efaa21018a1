#pragma once

#include "platform/mci/AudioBackend.h"
#include "platform/mci/Spool.h"

#include <cstdint>
#include <filesystem>
#include <functional>

namespace mci {

// What a saved file holds, chosen by the extension of its name.
enum class SoundFileType { Wave, Flac, Vorbis, Opus, Mp3 };

// .flac, .ogg/.oga, .opus and .mp3 in any case; WAV for any other name.
SoundFileType soundFileTypeOf(const std::filesystem::path& name);

// The rate a file of `type` stores a take of `takeRate` at: the take's own
// where the type allows it, else the next allowed rate above (the highest at most).
int storedRate(SoundFileType type, int takeRate);

// Encodes the recording as `type` (anything but WAV) into the open file `fd`,
// which stays open. False when the encoder refuses or writing fails.
// `progress`, when set, is told the bytes of the take encoded so far and the total.
bool writeCompressed(int fd, SoundFileType type, const AudioFormat& take, const Spool* spool,
                     const Spool::Pieces& pieces,
                     const std::function<void(uint64_t done, uint64_t total)>& progress);

} // namespace mci
