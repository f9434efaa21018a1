#pragma once

#include "platform/mci/AudioBackend.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mci {

// A recording kept on disk. The file only ever grows at its end; the recording
// is a list of pieces of that file, so inserting in the middle copies nothing.
// The file starts with a small journal (format, start time, the pieces) so that
// the recording of a process that died can be rebuilt at the next start.
class Spool {
public:
    struct Piece {
        uint64_t offset = 0; // in the file
        uint64_t bytes = 0;
    };
    using Pieces = std::vector<Piece>;

    // Creates the spool file under the user's cache folder; null on failure.
    static std::unique_ptr<Spool> create();
    // Removes the spool files that processes which died left behind holding no
    // recording, and the temporary files of saves they did not finish. Spools
    // that hold a recording stay for takeAbandoned().
    static void removeAbandoned();
    // The recordings of processes that died, each locked for this process; a
    // recording is removed with its Spool unless keepFile() was called.
    static std::vector<std::unique_ptr<Spool>> takeAbandoned();
    // The folder of spool files.
    static std::filesystem::path folder();
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    const AudioFormat& format() const { return m_format; }
    // When the first recording into the spool began; seconds since the epoch.
    int64_t started() const { return m_started; }

    // The recording without the insertion in progress.
    const Pieces& pieces() const { return m_pieces; }
    uint64_t size() const;

    // Starts inserting at `at` (bytes into the recording); append() then adds there.
    void beginInsert(uint64_t at, const AudioFormat& format = {});
    // Called from the capture thread. False once writing has failed.
    bool append(const void* data, size_t bytes);
    // Bytes accepted by the insertion in progress; any thread.
    uint64_t insertedBytes() const { return m_inserted.load(std::memory_order_acquire); }
    // Where the insertion in progress begins in the file.
    uint64_t insertionOffset() const { return m_insertStart; }
    // Has `written` told, on the writing thread and under the spool's lock, the
    // bytes of the insertion in progress that are in the file after each write;
    // an empty function stops it.
    void watchWrites(std::function<void(uint64_t inserted)> written);
    // Ends the insertion, keeping whole frames only. Returns the bytes inserted.
    uint64_t endInsert(int frameBytes);
    bool inserting() const { return m_insertAt.has_value(); }
    bool failed() const { return m_failed.load(); }
    // Why writing failed (an errno value such as ENOSPC); 0 while it has not.
    int error() const { return m_error.load(); }

    // The recording as it stands, with what an insertion in progress has
    // delivered so far.
    Pieces snapshot(int frameBytes);

    // Where the recording was meant to be saved, and why it could not be (empty
    // while no save failed), kept beside the spool file so that a recording left
    // for the next start is offered for that place. Any thread but the capture's.
    struct Target {
        std::filesystem::path file;
        std::string reason;
    };
    void setTarget(const Target& target);
    const std::optional<Target>& target() const { return m_target; }

    // The whole recording has been written to a file: nothing to recover.
    void markSaved();
    // Leaves the file on disk when the Spool goes, unless the recording was saved.
    void keepFile() { m_keep = true; }

    // Reads `bytes` from `offset` into the recording described by `pieces`;
    // returns the bytes read (fewer at the end or on a read failure).
    size_t read(const Pieces& pieces, uint64_t offset, void* out, size_t bytes) const;

    static uint64_t totalBytes(const Pieces& pieces);
    static Pieces spliced(Pieces pieces, uint64_t at, Piece piece);

    // Longest time recorded audio waits in the page cache before it is synced
    // to disk: what a power cut may take. It is written to the file at once.
    static constexpr std::chrono::milliseconds SyncInterval{5000};

private:
    enum class State : uint32_t { Empty, Holds, Saved };

    Spool(int fd, std::filesystem::path path);
    void failLocked(); // from errno
    void writeJournalLocked();
    bool readJournal();
    std::filesystem::path targetPath() const;
    void readTarget();

    int m_fd = -1;
    std::filesystem::path m_path;
    Pieces m_pieces;
    AudioFormat m_format;
    int64_t m_started = 0;
    State m_state = State::Empty;
    bool m_keep = false;
    uint64_t m_journalSequence = 0;
    std::optional<Target> m_target;

    std::mutex m_mutex;     // guards the write position
    uint64_t m_fileEnd = 0; // bytes written to the file
    uint64_t m_insertStart = 0;
    std::optional<uint64_t> m_insertAt;
    std::atomic<uint64_t> m_inserted{0};
    std::atomic<bool> m_failed{false};
    std::atomic<int> m_error{0};
    std::function<void(uint64_t)> m_written;
    std::chrono::steady_clock::time_point m_lastSync;
};

} // namespace mci
