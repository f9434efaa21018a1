#pragma once

#include "platform/mci/AudioBackend.h"
#include "platform/mci/Spool.h"

#include <filesystem>

namespace mci {

// Writes the recording as a RIFF WAVE file (RF64 when it does not fit 4 GiB).
// The file is written beside `target` and renamed over it, so an existing file
// survives a failed save. Returns 0 or CannotSaveFile. `spool` may be null for
// an empty recording.
int writeWaveFile(const std::filesystem::path& target, const AudioFormat& format,
                  const Spool* spool, const Spool::Pieces& pieces);

} // namespace mci
