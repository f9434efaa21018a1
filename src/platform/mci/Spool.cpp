/*
 * Keeps a recording on disk in a spool file whose first two 4096-byte slots hold alternating
 * copies of a journal and whose remaining bytes hold sound in the order it was written. The
 * recording's order is a list of pieces, each a file offset and a length, so an insertion at any
 * point is appended at the file's end and spliced into the list rather than moving bytes. A caller
 * opens an insertion with beginInsert, feeds append and closes it with endInsert, while snapshot
 * shows the list as it would be now. Each spool is locked with flock by its process, so
 * takeAbandoned can find files whose process died and rebuild them from the newest valid journal;
 * a side file ending in .target records where the recording was meant to go.
 */
#include "platform/mci/Spool.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mci {

namespace {

// Two copies of the journal, written in turn, so that one is whole whenever the
// other was cut short; the recording's bytes follow them.
constexpr uint64_t JournalSlotBytes = 4096;
// Sound starts after both slots, at byte 8192.
constexpr uint64_t DataStart = 2 * JournalSlotBytes;
constexpr char JournalMagic[8] = {'E', 'T', 'S', 'P', 'O', 'O', 'L', '1'};
// The fixed part of a journal: an 8-byte marker, an 8-byte sequence, three 4-byte format fields,
// an 8-byte start time, a 4-byte state, a 4-byte open flag, two 8-byte insertion fields and a
// 4-byte piece count, 64 bytes in all.
constexpr size_t JournalHeadBytes = 64;
// Each piece takes 16 bytes and the checksum takes 8, so a slot holds (4096 - 64 - 8) / 16 = 251
// pieces.
constexpr size_t MaxJournalPieces = (JournalSlotBytes - JournalHeadBytes - 8) / 16;
// More pieces than the journal holds: the recording is rebuilt in the order written.
constexpr uint32_t PiecesOverflowed = UINT32_MAX;

// Returns the bytes written: all of them, or those before the write failed (a
// full disk can take part of a buffer). errno tells why it stopped short.
size_t writeAll(int fd, const char* data, size_t bytes, uint64_t offset) {
    size_t done = 0;
    while (done < bytes) {
        // pwrite at an explicit offset leaves the descriptor's position alone, so data writes and
        // journal writes do not disturb each other.
        const ssize_t n = ::pwrite(fd, data + done, bytes - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that makes no progress is reported as a full disk, so the caller's errno
            // explains the short count.
            if (n == 0)
                errno = ENOSPC;
            break;
        }
        done += size_t(n);
    }
    return done;
}

// Two stat results name the same file when both device and inode agree.
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A 64-bit hash that folds in each byte with an xor and then a multiply; it tells a whole journal
// slot from one whose write was cut short.
uint64_t checksum(const char* data, size_t bytes) {
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < bytes; ++i) {
        hash ^= uint8_t(data[i]);
        hash *= 1099511628211ull;
    }
    return hash;
}

class Writer {
public:
    // Appends the value's bytes as they lie in memory, so the journal is in the host's byte order
    // and Reader reads it back with the same layout.
    template <typename T> void put(T value) {
        const char* p = reinterpret_cast<const char*>(&value);
        bytes.insert(bytes.end(), p, p + sizeof value);
    }
    std::vector<char> bytes;
};

class Reader {
public:
    explicit Reader(const std::vector<char>& bytes) : m_bytes(bytes) {}
    template <typename T> T get() {
        T value{};
        // Past the end, the value stays zero-initialised but the position still advances, so a
        // short buffer yields zeros rather than reads beyond it.
        if (m_at + sizeof value <= m_bytes.size())
            std::memcpy(&value, m_bytes.data() + m_at, sizeof value);
        m_at += sizeof value;
        return value;
    }
    size_t at() const { return m_at; }

private:
    const std::vector<char>& m_bytes;
    size_t m_at = 0;
};

// Makes a name created in the folder durable; a folder that cannot be opened is silently left
// unsynced.
void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Accepts the names mkostemp makes from spool-XXXXXX and rejects the .target and .target.new notes
// that sit beside them.
bool isSpoolName(const std::string& name) {
    // mkstemp's letters never include a dot.
    return name.rfind("spool-", 0) == 0 && name.find('.') == std::string::npos;
}

constexpr std::string_view TargetEnding = ".target";

} // namespace

// XDG_CACHE_HOME counts only when it is an absolute path; otherwise HOME's .cache is used, and the
// system temporary folder when HOME is unset or empty.
std::filesystem::path Spool::folder() {
    // Not the runtime folder: that is usually memory, and recordings can be hours long.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/')
        return std::filesystem::path(cache) / "echotrap";
    if (const char* home = std::getenv("HOME"); home && home[0])
        return std::filesystem::path(home) / ".cache" / "echotrap";
    return std::filesystem::temp_directory_path() / "echotrap";
}

// Every spool file is locked by the process that records into it for as long as it
// runs; the kernel drops the lock when the process dies, however it dies.
std::unique_ptr<Spool> Spool::create() {
    std::error_code error;
    const std::filesystem::path spoolFolder = folder();
    // create_directories also returns false when the folder already exists, so only a set error
    // counts as a failure.
    if (!std::filesystem::create_directories(spoolFolder, error) && error) {
        errno = error.value();
        return nullptr;
    }
    // A fresh name is tried, up to eight times, when the new file was removed before its lock was
    // taken; a failing mkostemp ends the attempts at once.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string name = (spoolFolder / "spool-XXXXXX").string();
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        // Another process may have taken the new file for abandoned before the lock
        // was ours and removed it; then it is not ours to use.
        struct stat info = {};
        // The blocking lock waits while another process holds it, and an st_nlink of zero means
        // the name was already unlinked.
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &info) == 0 && info.st_nlink > 0) {
            // The name must survive a power cut as well as the data.
            syncFolder(spoolFolder);
            auto spool = std::unique_ptr<Spool>(new Spool(fd, name));
            // No journal is written yet, so a spool that never began an insertion has no valid
            // journal and is discarded if it is later found abandoned.
            spool->m_fileEnd = DataStart;
            return spool;
        }
        ::close(fd);
    }
    return nullptr;
}

namespace {

// Opens and locks a spool file whose process is gone; -1 when it still runs.
int lockAbandoned(const std::filesystem::path& path) {
    // O_NOFOLLOW refuses a symbolic link under a spool name.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat opened = {};
    struct stat named = {};
    // The non-blocking lock fails while the recording process lives, and lstat compared by device
    // and inode confirms that the name still refers to the file that was opened.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
        S_ISREG(opened.st_mode) && ::lstat(path.c_str(), &named) == 0 && sameFile(opened, named))
        return fd;
    ::close(fd);
    return -1;
}

} // namespace

std::vector<std::unique_ptr<Spool>> Spool::takeAbandoned() {
    std::vector<std::unique_ptr<Spool>> takes;
    std::error_code error;
    // A missing or unreadable folder sets error and leaves the loop empty.
    for (const auto& entry : std::filesystem::directory_iterator(folder(), error)) {
        if (!isSpoolName(entry.path().filename().string()))
            continue;
        const int fd = lockAbandoned(entry.path());
        if (fd < 0)
            continue;
        auto spool = std::unique_ptr<Spool>(new Spool(fd, entry.path()));
        // One without a recording goes with its Spool.
        if (spool->readJournal() && spool->m_state == State::Holds && spool->size() > 0) {
            spool->readTarget();
            takes.push_back(std::move(spool));
        }
    }
    // The oldest recording comes first, by the start time its journal recorded.
    std::sort(takes.begin(), takes.end(),
              [](const auto& a, const auto& b) { return a->started() < b->started(); });
    return takes;
}

void Spool::removeAbandoned() {
    for (const std::unique_ptr<Spool>& take : takeAbandoned())
        take->keepFile();
    // The note of where a recording was meant to go outlives it only when its
    // process died between removing the one and the other.
    std::error_code error;
    // A note whose spool file is gone is deleted, and a note beside an existing spool stays.
    for (const auto& entry : std::filesystem::directory_iterator(folder(), error)) {
        std::string name = entry.path().filename().string();
        if (!name.ends_with(TargetEnding))
            continue;
        name.resize(name.size() - TargetEnding.size());
        std::error_code missing;
        // An error from exists is not taken as absence, so a note is removed only when its spool
        // file is known to be gone.
        if (isSpoolName(name) && !std::filesystem::exists(folder() / name, missing) && !missing)
            ::unlink(entry.path().c_str());
    }
}

// The note's name is the spool's name with .target appended.
std::filesystem::path Spool::targetPath() const {
    return std::filesystem::path(m_path).concat(TargetEnding);
}

// The file's name, a NUL (which no name holds) and the reason.
void Spool::setTarget(const Target& target) {
    // The note is written to a .new file and renamed over the old one, so a reader sees either the
    // old note or the whole new one; any failure keeps the old note and changes only m_target.
    m_target = target;
    const std::filesystem::path path = targetPath();
    std::filesystem::path temporary = path;
    temporary.concat(".new");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    std::string text = target.file.string();
    text += '\0';
    text += target.reason;
    const bool written =
        writeAll(fd, text.data(), text.size(), 0) == text.size() && ::fdatasync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0)
        ::unlink(temporary.c_str());
}

void Spool::readTarget() {
    // Without a readable note, m_target keeps whatever it held.
    const int fd = ::open(targetPath().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return;
    // At most 8192 bytes are read, so a longer note is cut short.
    std::string text(8192, '\0');
    const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
    ::close(fd);
    text.resize(n > 0 ? size_t(n) : 0);
    const size_t end = text.find('\0');
    // No NUL, or an empty file name before it, means there is no usable target.
    if (end == std::string::npos || end == 0)
        return;
    m_target = Target{text.substr(0, end), text.substr(end + 1)};
}

Spool::Spool(int fd, std::filesystem::path path)
    : m_fd(fd), m_path(std::move(path)), m_lastSync(std::chrono::steady_clock::now()) {}

Spool::~Spool() {
    // The file is kept only when m_keep is set and the spool still holds unsaved, non-empty sound;
    // otherwise both the file and its note are unlinked. Closing the descriptor releases the lock.
    const bool keep = m_keep && m_state == State::Holds && size() > 0;
    ::close(m_fd);
    if (!keep) {
        ::unlink(m_path.c_str());
        ::unlink(targetPath().c_str());
    }
}

// Callers hold m_mutex. The sequence rises on every write and chooses the slot: sequence 1 goes to
// the slot at 4096 and sequence 2 to the slot at 0, so the slot not being written keeps the
// previous whole journal.
void Spool::writeJournalLocked() {
    Writer w;
    w.bytes.reserve(JournalSlotBytes);
    w.bytes.insert(w.bytes.end(), std::begin(JournalMagic), std::end(JournalMagic));
    w.put<uint64_t>(++m_journalSequence);
    w.put<uint32_t>(uint32_t(m_format.rate));
    w.put<uint32_t>(uint32_t(m_format.channels));
    w.put<uint32_t>(uint32_t(m_format.bits));
    w.put<int64_t>(m_started);
    w.put<uint32_t>(uint32_t(m_state));
    // The open flag, together with the insertion's logical position and file start, lets recovery
    // splice in an insertion that never reached endInsert.
    w.put<uint32_t>(m_insertAt ? 1 : 0);
    w.put<uint64_t>(m_insertAt.value_or(0));
    w.put<uint64_t>(m_insertStart);
    const bool fits = m_pieces.size() <= MaxJournalPieces;
    // With more pieces than fit, only the overflow marker is stored, and recovery falls back to
    // the whole data area in file order.
    w.put<uint32_t>(fits ? uint32_t(m_pieces.size()) : PiecesOverflowed);
    if (fits) {
        for (const Piece& piece : m_pieces) {
            w.put<uint64_t>(piece.offset);
            w.put<uint64_t>(piece.bytes);
        }
    }
    w.put<uint64_t>(checksum(w.bytes.data(), w.bytes.size()));
    const uint64_t slot = (m_journalSequence % 2) * JournalSlotBytes;
    // The slot is synced only after a complete write; a short write leaves a slot whose checksum
    // will not match.
    if (writeAll(m_fd, w.bytes.data(), w.bytes.size(), slot) == w.bytes.size())
        ::fdatasync(m_fd);
}

// Loads the newest slot whose marker, checksum and format are valid, and rebuilds the piece list
// from it and the file's size; returns false when neither slot is usable.
bool Spool::readJournal() {
    struct stat info = {};
    if (::fstat(m_fd, &info) != 0)
        return false;
    const uint64_t fileBytes = uint64_t(info.st_size);
    // Later appends resume at the file's end, and never inside the journal area.
    m_fileEnd = std::max(fileBytes, DataStart);
    bool found = false;
    for (uint64_t slot = 0; slot < 2; ++slot) {
        std::vector<char> bytes(JournalSlotBytes);
        if (::pread(m_fd, bytes.data(), bytes.size(), off_t(slot * JournalSlotBytes)) !=
            ssize_t(bytes.size()))
            continue;
        if (std::memcmp(bytes.data(), JournalMagic, sizeof JournalMagic) != 0)
            continue;
        Reader r(bytes);
        // Skips the 8-byte marker that was already compared.
        r.get<std::array<char, 8>>();
        const uint64_t sequence = r.get<uint64_t>();
        AudioFormat format;
        format.rate = int(r.get<uint32_t>());
        format.channels = int(r.get<uint32_t>());
        format.bits = int(r.get<uint32_t>());
        const int64_t started = r.get<int64_t>();
        const auto state = State(r.get<uint32_t>());
        const bool open = r.get<uint32_t>() != 0;
        const uint64_t openAt = r.get<uint64_t>();
        const uint64_t openFrom = r.get<uint64_t>();
        const uint32_t count = r.get<uint32_t>();
        // A count too large for a slot marks that slot as damaged.
        if (count != PiecesOverflowed && count > MaxJournalPieces)
            continue;
        Pieces pieces;
        for (uint32_t i = 0; count != PiecesOverflowed && i < count; ++i) {
            const uint64_t offset = r.get<uint64_t>();
            pieces.push_back(Piece{offset, r.get<uint64_t>()});
        }
        const size_t end = r.at();
        if (r.get<uint64_t>() != checksum(bytes.data(), end))
            continue;
        // Between two valid slots the higher sequence wins. A zero frame size or rate rejects a
        // slot, which also keeps the modulo below from dividing by zero.
        if (format.frameBytes() <= 0 || format.rate <= 0 || (found && sequence < m_journalSequence))
            continue;
        found = true;
        m_journalSequence = sequence;
        m_format = format;
        m_started = started;
        m_state = state;
        if (count == PiecesOverflowed) {
            // For example, with 4-byte frames and a file of 8192 + 1003 bytes, this gives the
            // single piece {8192, 1000}.
            pieces = {Piece{DataStart, fileBytes > DataStart ? fileBytes - DataStart : 0}};
            pieces[0].bytes -= pieces[0].bytes % uint64_t(format.frameBytes());
        } else if (open && openFrom <= fileBytes) {
            // What the insertion in progress had written when its process died.
            uint64_t written = fileBytes - openFrom;
            // For example, with openFrom at 8192, a 9195-byte file and 4-byte frames, 1003 bytes
            // were written and 1000 are kept and spliced in at openAt.
            written -= written % uint64_t(format.frameBytes());
            pieces = spliced(std::move(pieces), openAt, Piece{openFrom, written});
        }
        // Pieces past the end of the file were never written; keep what is there.
        for (Piece& piece : pieces)
            piece.bytes =
                piece.offset >= fileBytes ? 0 : std::min(piece.bytes, fileBytes - piece.offset);
        m_pieces = std::move(pieces);
    }
    return found;
}

uint64_t Spool::size() const {
    return totalBytes(m_pieces);
}

void Spool::beginInsert(uint64_t at, const AudioFormat& format) {
    std::lock_guard lock(m_mutex);
    // The position is clamped to the recording's length, so a position past the end appends. The
    // insertion's bytes are those written from the current file end onward.
    m_insertAt = std::min(at, size());
    m_insertStart = m_fileEnd;
    m_inserted.store(0);
    m_format = format;
    if (m_state == State::Empty)
        m_started = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // The start time above is set only on the first insertion into an empty spool, in seconds
    // since the epoch; later insertions keep it.
    m_state = State::Holds;
    m_lastSync = std::chrono::steady_clock::now();
    // The journal records the open insertion before any of its bytes are written, so recovery can
    // find them.
    writeJournalLocked();
}

bool Spool::append(const void* data, size_t bytes) {
    std::lock_guard lock(m_mutex);
    // After a failure, every further append is refused, and m_error keeps the errno of that
    // failure.
    if (m_failed.load())
        return false;
    // Written at once, so a killed process loses nothing it was handed: the
    // page cache outlives it. Only a power cut loses what was not synced yet.
    const size_t written = writeAll(m_fd, static_cast<const char*>(data), bytes, m_fileEnd);
    // Even a partial write advances the file end and the inserted count, so those bytes stay part
    // of the insertion.
    m_fileEnd += written;
    m_inserted.fetch_add(written, std::memory_order_release);
    if (written < bytes) {
        // What did not reach the file is lost; what did stays in the recording.
        failLocked();
        return false;
    }
    // The watcher runs under m_mutex and receives the insertion's byte total so far, not the bytes
    // of this call.
    if (m_written)
        m_written(m_inserted.load(std::memory_order_relaxed));
    const auto now = std::chrono::steady_clock::now();
    // Syncing at most once per SyncInterval bounds both its cost and what a power cut can take.
    if (now - m_lastSync >= SyncInterval) {
        m_lastSync = now;
        ::fdatasync(m_fd);
    }
    return true;
}

void Spool::failLocked() {
    m_error.store(errno);
    m_failed.store(true);
}

// The callback replaces any earlier one and is called from append while the mutex is held.
void Spool::watchWrites(std::function<void(uint64_t inserted)> written) {
    std::lock_guard lock(m_mutex);
    m_written = std::move(written);
}

// Closes the open insertion and returns the bytes kept, or 0 when none is open. frameBytes must be
// positive, because the modulo divides by it.
uint64_t Spool::endInsert(int frameBytes) {
    std::lock_guard lock(m_mutex);
    if (!m_insertAt)
        return 0;
    uint64_t bytes = m_inserted.load();
    // Bytes are trimmed to whole frames: 1003 bytes with 4-byte frames keep 1000. The 3 bytes left
    // in the file belong to no piece, and the next insertion starts after them because m_fileEnd
    // is not moved back.
    bytes -= bytes % uint64_t(frameBytes);
    m_pieces = spliced(std::move(m_pieces), *m_insertAt, Piece{m_insertStart, bytes});
    m_insertAt.reset();
    m_inserted.store(0);
    writeJournalLocked();
    return bytes;
}

// Returns the piece list with the open insertion included and trimmed to whole frames, without
// changing the spool, so a reader can see sound that is still being recorded.
Spool::Pieces Spool::snapshot(int frameBytes) {
    std::lock_guard lock(m_mutex);
    if (!m_insertAt)
        return m_pieces;
    uint64_t bytes = m_inserted.load();
    bytes -= bytes % uint64_t(frameBytes);
    return spliced(m_pieces, *m_insertAt, Piece{m_insertStart, bytes});
}

void Spool::markSaved() {
    std::lock_guard lock(m_mutex);
    // Refused while an insertion is open or when the spool does not hold sound; once a spool is
    // Saved, its destructor removes the file.
    if (m_insertAt || m_state != State::Holds)
        return;
    m_state = State::Saved;
    writeJournalLocked();
}

// Reads bytes from a logical offset in the order the pieces give, crossing piece boundaries, and
// returns the count read, which is short at the recording's end or on a read error.
size_t Spool::read(const Pieces& pieces, uint64_t offset, void* out, size_t bytes) const {
    char* dest = static_cast<char*>(out);
    size_t done = 0;
    uint64_t pieceStart = 0;
    for (const Piece& piece : pieces) {
        const uint64_t pieceEnd = pieceStart + piece.bytes;
        // Pieces that lie wholly before the offset are passed over, because the offset never falls
        // inside them.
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

// Inserts piece at logical byte at. For example, with pieces {8192,1000},{9192,400} and piece
// {9592,200} at 600, the first piece is split into {8192,600} and {8792,400} and the new piece
// goes between them. A zero-byte piece changes nothing.
Spool::Pieces Spool::spliced(Pieces pieces, uint64_t at, Piece piece) {
    if (piece.bytes == 0)
        return pieces;
    uint64_t start = 0;
    auto it = pieces.begin();
    for (; it != pieces.end(); ++it) {
        // The loop stops at the piece that holds at; when at is at or past the total, it stops at
        // the end, so the new piece is appended.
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
    // When the new piece starts in the file where the piece before it ends, the two merge:
    // {8192,1000} followed by {9192,500} at 1000 becomes {8192,1500}, so repeated insertions at
    // the end do not grow the list.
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
