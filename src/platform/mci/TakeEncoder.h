#pragma once

#include "platform/mci/AudioBackend.h"
#include "platform/mci/SoundFileType.h"
#include "platform/mci/Spool.h"
#include "platform/mci/WaveFile.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace mci {

// Encodes a take while it is recorded, on a thread of its own behind the spool,
// so that its file is ready at the stop. It reads what the spool has written to
// its file, never capture's buffers, and hands the encoder the chunks a save
// would, so the file is the one a save writes. The file is a temporary one beside
// the target, never the take: the spool stays the recording, and a process that
// dies meanwhile leaves the temporary file for the next start to remove.
class TakeEncoder {
public:
    // Encodes the recording the insertion in progress in `spool` begins (into a
    // recording that was empty) as the type `like`'s name asks for, into a
    // temporary file in its folder. Null when that file cannot be made there.
    static std::unique_ptr<TakeEncoder> start(const std::filesystem::path& like,
                                              const AudioFormat& take, Spool& spool);
    // Stops encoding; the temporary file goes.
    ~TakeEncoder();
    TakeEncoder(const TakeEncoder&) = delete;
    TakeEncoder& operator=(const TakeEncoder&) = delete;

    SoundFileType type() const { return m_type; }
    // Bytes of the take encoded so far; any thread.
    uint64_t encodedBytes() const;

    // The recording has stopped as `pieces`: the rest is encoded and the file
    // ended now, so that a save later finds it ready.
    void end(const Spool::Pieces& pieces);

    enum class Outcome { Placed, Failed, NotUsable };
    // Encodes what is left of `pieces`, ends the file and puts it in place of
    // `target`, telling saveProgress() how far it has come. Placed, or Failed with
    // the device's `code`; NotUsable when `pieces` are not what it encoded or its
    // file cannot be used there: then the take is saved as usual.
    Outcome finish(const std::filesystem::path& target, const Spool::Pieces& pieces,
                   const SaveOptions& options, int& code);

private:
    TakeEncoder(SoundFileType type, const AudioFormat& take, Spool& spool,
                std::unique_ptr<PartFile> part);
    void run();
    void stop();
    bool follows(const Spool::Pieces& pieces) const;

    const SoundFileType m_type;
    const AudioFormat m_take;
    Spool& m_spool;
    const uint64_t m_offset; // of the recording in the spool's file
    const uint64_t m_chunkBytes;
    std::unique_ptr<PartFile> m_part;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    uint64_t m_available = 0; // in the spool's file
    uint64_t m_done = 0;
    std::optional<uint64_t> m_end;
    bool m_stopping = false;
    bool m_finished = false;
    bool m_ok = true;
    std::thread m_thread;
};

} // namespace mci
