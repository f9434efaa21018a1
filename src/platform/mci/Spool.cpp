#include "platform/mci/Spool.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mci {

namespace {

constexpr size_t BufferBytes = 64 * 1024;

std::filesystem::path spoolFolder() {
    // Not the runtime folder: that is usually memory, and recordings can be hours long.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/')
        return std::filesystem::path(cache) / "echotrap";
    if (const char* home = std::getenv("HOME"); home && home[0])
        return std::filesystem::path(home) / ".cache" / "echotrap";
    return std::filesystem::temp_directory_path() / "echotrap";
}

bool writeAll(int fd, const char* data, size_t bytes, uint64_t offset) {
    while (bytes > 0) {
        const ssize_t n = ::pwrite(fd, data, bytes, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        bytes -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

// Every spool file is locked by the process that records into it for as long as it
// runs; the kernel drops the lock when the process dies, however it dies.
std::unique_ptr<Spool> Spool::create() {
    std::error_code error;
    const std::filesystem::path folder = spoolFolder();
    std::filesystem::create_directories(folder, error);
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string name = (folder / "spool-XXXXXX").string();
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        // Another process may have taken the new file for abandoned before the lock
        // was ours and removed it; then it is not ours to use.
        struct stat info = {};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &info) == 0 && info.st_nlink > 0)
            return std::unique_ptr<Spool>(new Spool(fd, name));
        ::close(fd);
    }
    return nullptr;
}

void Spool::removeAbandoned() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(spoolFolder(), error)) {
        const std::string path = entry.path().string();
        if (entry.path().filename().string().rfind("spool-", 0) != 0)
            continue;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat opened = {};
        struct stat named = {};
        // Unlocked: whoever recorded into it no longer runs.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
            S_ISREG(opened.st_mode) && ::lstat(path.c_str(), &named) == 0 &&
            sameFile(opened, named))
            ::unlink(path.c_str());
        ::close(fd);
    }
}

Spool::Spool(int fd, std::filesystem::path path) : m_fd(fd), m_path(std::move(path)) {
    m_buffer.reserve(BufferBytes);
}

Spool::~Spool() {
    ::close(m_fd);
    ::unlink(m_path.c_str());
}

uint64_t Spool::size() const {
    return totalBytes(m_pieces);
}

void Spool::beginInsert(uint64_t at) {
    std::lock_guard lock(m_mutex);
    m_insertAt = std::min(at, size());
    m_insertStart = m_fileEnd + m_buffer.size();
    m_inserted.store(0);
}

bool Spool::append(const void* data, size_t bytes) {
    std::lock_guard lock(m_mutex);
    if (m_failed.load())
        return false;
    if (m_buffer.size() + bytes > BufferBytes && !flushLocked())
        return false;
    if (bytes >= BufferBytes) {
        if (!writeAll(m_fd, static_cast<const char*>(data), bytes, m_fileEnd)) {
            m_failed.store(true);
            return false;
        }
        m_fileEnd += bytes;
    } else {
        const char* p = static_cast<const char*>(data);
        m_buffer.insert(m_buffer.end(), p, p + bytes);
    }
    m_inserted.fetch_add(bytes, std::memory_order_release);
    return true;
}

bool Spool::flushLocked() {
    if (m_buffer.empty())
        return true;
    if (!writeAll(m_fd, m_buffer.data(), m_buffer.size(), m_fileEnd)) {
        // What sat in the buffer is lost; count only what reached the file.
        m_failed.store(true);
        m_inserted.fetch_sub(m_buffer.size());
        m_buffer.clear();
        return false;
    }
    m_fileEnd += m_buffer.size();
    m_buffer.clear();
    return true;
}

uint64_t Spool::endInsert(int frameBytes) {
    std::lock_guard lock(m_mutex);
    flushLocked();
    if (!m_insertAt)
        return 0;
    uint64_t bytes = m_inserted.load();
    bytes -= bytes % uint64_t(frameBytes);
    m_pieces = spliced(std::move(m_pieces), *m_insertAt, Piece{m_insertStart, bytes});
    m_insertAt.reset();
    m_inserted.store(0);
    return bytes;
}

Spool::Pieces Spool::snapshot(int frameBytes) {
    std::lock_guard lock(m_mutex);
    flushLocked();
    if (!m_insertAt)
        return m_pieces;
    uint64_t bytes = m_inserted.load();
    bytes -= bytes % uint64_t(frameBytes);
    return spliced(m_pieces, *m_insertAt, Piece{m_insertStart, bytes});
}

size_t Spool::read(const Pieces& pieces, uint64_t offset, void* out, size_t bytes) const {
    char* dest = static_cast<char*>(out);
    size_t done = 0;
    uint64_t pieceStart = 0;
    for (const Piece& piece : pieces) {
        const uint64_t pieceEnd = pieceStart + piece.bytes;
        while (done < bytes && offset >= pieceStart && offset < pieceEnd) {
            const size_t want = size_t(std::min<uint64_t>(pieceEnd - offset, bytes - done));
            const ssize_t n =
                ::pread(m_fd, dest + done, want, off_t(piece.offset + (offset - pieceStart)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return done;
            done += size_t(n);
            offset += uint64_t(n);
        }
        if (done == bytes)
            break;
        pieceStart = pieceEnd;
    }
    return done;
}

uint64_t Spool::totalBytes(const Pieces& pieces) {
    uint64_t total = 0;
    for (const Piece& piece : pieces)
        total += piece.bytes;
    return total;
}

Spool::Pieces Spool::spliced(Pieces pieces, uint64_t at, Piece piece) {
    if (piece.bytes == 0)
        return pieces;
    uint64_t start = 0;
    auto it = pieces.begin();
    for (; it != pieces.end(); ++it) {
        if (at < start + it->bytes)
            break;
        start += it->bytes;
    }
    if (it != pieces.end() && at > start) {
        // Split the piece that holds the insertion point.
        const uint64_t head = at - start;
        const Piece tail{it->offset + head, it->bytes - head};
        it->bytes = head;
        it = pieces.insert(it + 1, tail);
    }
    if (it != pieces.begin()) {
        Piece& before = *(it - 1);
        if (before.offset + before.bytes == piece.offset) {
            before.bytes += piece.bytes;
            return pieces;
        }
    }
    pieces.insert(it, piece);
    return pieces;
}

} // namespace mci
