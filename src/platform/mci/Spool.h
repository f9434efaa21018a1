#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace mci {

// A recording kept on disk. The file only ever grows at its end; the recording
// is a list of pieces of that file, so inserting in the middle copies nothing.
class Spool {
public:
    struct Piece {
        uint64_t offset = 0; // in the file
        uint64_t bytes = 0;
    };
    using Pieces = std::vector<Piece>;

    // Creates the spool file under the user's cache folder; null on failure.
    static std::unique_ptr<Spool> create();
    // Removes the spool files that processes killed while they held a recording
    // left behind; the files of running processes stay.
    static void removeAbandoned();
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    const std::filesystem::path& path() const { return m_path; }

    // The recording without the insertion in progress.
    const Pieces& pieces() const { return m_pieces; }
    uint64_t size() const;

    // Starts inserting at `at` (bytes into the recording); append() then adds there.
    void beginInsert(uint64_t at);
    // Called from the capture thread. False once writing has failed.
    bool append(const void* data, size_t bytes);
    // Bytes accepted by the insertion in progress; any thread.
    uint64_t insertedBytes() const { return m_inserted.load(std::memory_order_acquire); }
    // Ends the insertion, keeping whole frames only. Returns the bytes inserted.
    uint64_t endInsert(int frameBytes);
    bool inserting() const { return m_insertAt.has_value(); }
    bool failed() const { return m_failed.load(); }

    // The recording as it stands, with what an insertion in progress has
    // delivered so far, written out to the file.
    Pieces snapshot(int frameBytes);

    // Reads `bytes` from `offset` into the recording described by `pieces`;
    // returns the bytes read (fewer at the end or on a read failure).
    size_t read(const Pieces& pieces, uint64_t offset, void* out, size_t bytes) const;

    static uint64_t totalBytes(const Pieces& pieces);
    static Pieces spliced(Pieces pieces, uint64_t at, Piece piece);

private:
    Spool(int fd, std::filesystem::path path);
    bool flushLocked();

    int m_fd = -1;
    std::filesystem::path m_path;
    Pieces m_pieces;

    std::mutex m_mutex; // guards the buffer and the write position
    std::vector<char> m_buffer;
    uint64_t m_fileEnd = 0; // bytes written to the file, buffer excluded
    uint64_t m_insertStart = 0;
    std::optional<uint64_t> m_insertAt;
    std::atomic<uint64_t> m_inserted{0};
    std::atomic<bool> m_failed{false};
};

} // namespace mci
