#include "platform/mci/WaveFile.h"

#include "platform/mci/Mci.h"
#include "platform/mci/SoundFileType.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <random>
#include <sndfile.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace mci {

namespace {

constexpr uint64_t WavHeaderBytes = 44;
// Shorter takes are saved in a moment by one core.
constexpr uint64_t HalvesFromFrames = 16 * SoundEncoder::ChunkFrames;
constexpr uint64_t FirstPartPercent = 52;

constexpr int MaxLinks = 40;

std::atomic<uint64_t> savedBytes{0};
std::atomic<uint64_t> bytesToSave{0};

// The file a save replaces: symbolic links followed as open() would. Fails with
// NotAFile for a folder, a device or a pipe, NameTooLong where the system says so.
int resolveTarget(const fs::path& target, fs::path& resolved) {
    fs::path path = target;
    for (int link = 0; link < MaxLinks; ++link) {
        struct stat info = {};
        if (::lstat(path.c_str(), &info) != 0) {
            if (errno == ENAMETOOLONG)
                return NameTooLong;
            // A new file; a missing folder fails when the file is created.
            resolved = path;
            return NoError;
        }
        if (S_ISLNK(info.st_mode)) {
            std::error_code error;
            const fs::path next = fs::read_symlink(path, error);
            if (error)
                return CannotSaveFile;
            path = next.is_absolute() ? next : path.parent_path() / next;
            continue;
        }
        if (!S_ISREG(info.st_mode))
            return NotAFile;
        resolved = path;
        return NoError;
    }
    return CannotSaveFile;
}

fs::path folderOf(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the save would create or replace a file of the spool folder (a
// recording, its journal, another recorder's take), by whatever path: compared
// as the files themselves, not as names.
bool inRecordingsFolder(const fs::path& resolved) {
    struct stat spools = {};
    if (::stat(Spool::folder().c_str(), &spools) != 0)
        return false;
    struct stat folder = {};
    if (::stat(folderOf(resolved).c_str(), &folder) == 0 && sameFile(folder, spools))
        return true;
    // Another name (a hard link) for one of its files.
    struct stat target = {};
    if (::stat(resolved.c_str(), &target) != 0 || target.st_nlink < 2)
        return false;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(Spool::folder(), error)) {
        struct stat file = {};
        if (::lstat(entry.path().c_str(), &file) == 0 && sameFile(file, target))
            return true;
    }
    return false;
}

// What else the replaced file carried: its extended attributes, among them a
// comment and its access control list (system.posix_acl_access), where the file
// system holds them and lets us set them. Set after the permissions, whose group
// bits an access control list makes its own.
void copyAttributes(const fs::path& from, int to) {
    std::vector<char> names(::llistxattr(from.c_str(), nullptr, 0) > 0 ? 4096 : 0);
    while (!names.empty()) {
        const ssize_t n = ::llistxattr(from.c_str(), names.data(), names.size());
        if (n >= 0) {
            names.resize(size_t(n));
            break;
        }
        if (errno != ERANGE)
            return;
        names.resize(names.size() * 4);
    }
    std::vector<char> value;
    for (size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        const ssize_t size = ::lgetxattr(from.c_str(), name, nullptr, 0);
        if (size < 0)
            continue;
        value.resize(size_t(size));
        const ssize_t got = ::lgetxattr(from.c_str(), name, value.data(), value.size());
        if (got >= 0)
            ::fsetxattr(to, name, value.data(), size_t(got), 0);
    }
}

// A short name, so that it fits the folder whatever the length of the target's.
// A file that replaces another takes over its permissions, its owner and group
// and its extended attributes where the system lets us: a private recording
// stays private.
int createTemporaryBeside(const fs::path& target, const struct stat* replaced,
                          fs::path& temporary) {
    static std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 16; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, ".echotrap-%09" PRIu64 ".part", random() % 1000000000);
        temporary = folderOf(target) / name;
        // 0666 so that umask gives a new file the permissions of any new file.
        const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                              replaced ? 0600 : 0666);
        if (fd >= 0) {
            ::flock(fd, LOCK_EX);
            if (replaced) {
                // Where the owner cannot be given away, the group may still be.
                [[maybe_unused]] const bool owned =
                    ::fchown(fd, replaced->st_uid, replaced->st_gid) == 0 ||
                    ::fchown(fd, uid_t(-1), replaced->st_gid) == 0;
                ::fchmod(fd, replaced->st_mode & 0777);
                copyAttributes(target, fd);
            }
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

void syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Bytes `from` to `to` of the recording, in the chunks an encoder during the take
// hands over too.
bool writeData(SoundEncoder& encoder, const Spool& spool, const Spool::Pieces& pieces,
               const AudioFormat& format, uint64_t from, uint64_t to,
               const std::function<void(uint64_t done)>& progress) {
    std::vector<char> buffer(SoundEncoder::ChunkFrames * size_t(format.frameBytes()));
    for (uint64_t offset = from; offset < to;) {
        const size_t want = size_t(std::min<uint64_t>(buffer.size(), to - offset));
        if (spool.read(pieces, offset, buffer.data(), want) != want ||
            !encoder.write(buffer.data(), want))
            return false;
        offset += want;
        progress(offset - from);
    }
    return true;
}

bool writeWhole(int fd, SoundFileType type, const AudioFormat& format, bool rf64,
                const Spool* spool, const Spool::Pieces& pieces,
                const std::function<void(uint64_t done, uint64_t total)>& progress) {
    const uint64_t total = spool ? Spool::totalBytes(pieces) : 0;
    SoundEncoder encoder(fd, type, format, rf64);
    bool ok =
        encoder.opened() && (!spool || writeData(encoder, *spool, pieces, format, 0, total,
                                                 [&](uint64_t done) { progress(done, total); }));
    return encoder.finish() && ok;
}

// FLAC's blocks are coded one by one: a long take is coded in two parts at
// once, one per core, the second into a file of its own whose frames are then
// renumbered to follow the first's and appended. The second part is the
// smaller, as it also renumbers its frames while the first is still coded.
bool writeFlacInHalves(int fd, const fs::path& folder, const AudioFormat& format,
                       const Spool& spool, const Spool::Pieces& pieces,
                       const std::function<void(uint64_t done, uint64_t total)>& progress) {
    const uint64_t total = Spool::totalBytes(pieces);
    const uint64_t frameBytes = uint64_t(format.frameBytes());
    const uint64_t chunkBytes = SoundEncoder::ChunkFrames * frameBytes;
    // On a chunk's edge, which is on a block's edge too.
    const uint64_t split = total * FirstPartPercent / 100 / chunkBytes * chunkBytes;
    const auto unnamedFile = [&folder] {
        return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    };
    const int second = unnamedFile();
    const int renumbered = second >= 0 ? unnamedFile() : -1;
    std::atomic<uint64_t> secondDone{0};
    std::optional<FlacFrames> frames;
    std::thread secondPart([&] {
        if (renumbered < 0)
            return;
        SoundEncoder encoder(second, SoundFileType::Flac, format);
        bool ok = encoder.opened() && writeData(encoder, spool, pieces, format, split, total,
                                                [&](uint64_t done) { secondDone = done; });
        if (encoder.finish() && ok)
            frames = renumberFlacFrames(second, split / frameBytes, renumbered);
    });
    SoundEncoder encoder(fd, SoundFileType::Flac, format);
    bool ok =
        encoder.opened() && writeData(encoder, spool, pieces, format, 0, split,
                                      [&](uint64_t done) { progress(done + secondDone, total); });
    ok = encoder.finish() && ok;
    secondPart.join();
    // The second part may have ended after the first told its last.
    progress(split + secondDone, total);
    ok = ok && frames && appendFlacFrames(fd, renumbered, *frames);
    for (const int file : {second, renumbered}) {
        if (file >= 0)
            ::close(file);
    }
    return ok;
}

} // namespace

// Names the temporary file of a save in progress in the spool folder, locked for
// as long as the save runs, so that the next start can remove the file of a save
// that a dying process left half done.
class SaveRecord {
public:
    SaveRecord(int temporaryFd, const fs::path& temporary) {
        std::error_code error;
        fs::create_directories(Spool::folder(), error);
        std::string name = (Spool::folder() / "save-XXXXXX").string();
        m_fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (m_fd < 0)
            return;
        m_path = name;
        struct stat info = {};
        ::flock(m_fd, LOCK_EX);
        ::fstat(temporaryFd, &info);
        const std::string text = std::to_string(info.st_dev) + " " + std::to_string(info.st_ino) +
                                 "\n" + fs::absolute(temporary, error).string();
        if (::write(m_fd, text.data(), text.size()) == ssize_t(text.size()))
            ::fdatasync(m_fd);
    }
    ~SaveRecord() {
        if (m_fd < 0)
            return;
        ::unlink(m_path.c_str());
        ::close(m_fd);
    }
    SaveRecord(const SaveRecord&) = delete;
    SaveRecord& operator=(const SaveRecord&) = delete;

private:
    int m_fd = -1;
    fs::path m_path;
};

double saveProgress() {
    const uint64_t total = bytesToSave.load();
    return total == 0 ? 0.0 : double(savedBytes.load()) / double(total);
}

uint64_t riffBytes(uint64_t dataBytes) {
    return WavHeaderBytes - 8 + dataBytes + dataBytes % 2;
}

int checkSaveTarget(const fs::path& target, fs::path& resolved) {
    if (target.native().find('\0') != std::string::npos)
        return NulInCommand;
    if (target.empty() || !target.has_filename())
        return CannotSaveFile;
    if (const int code = resolveTarget(target, resolved))
        return code;
    return inRecordingsFolder(resolved) ? InRecordingsFolder : NoError;
}

int probeSaveTarget(const fs::path& target, std::string& reason) {
    struct stat info = {};
    if (::stat(target.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            reason = "it is a folder";
        else if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
            reason = "it is a device, not a file";
        else if (S_ISFIFO(info.st_mode))
            reason = "it is a pipe, not a file";
        else if (!S_ISREG(info.st_mode))
            reason = "it is not a file";
        if (!reason.empty())
            return NotAFile;
    } else if (errno == ELOOP || errno == ENAMETOOLONG || errno == ENOTDIR || errno == EACCES) {
        reason = std::strerror(errno);
        return errno == ENAMETOOLONG ? NameTooLong : CannotSaveFile;
    }
    fs::path resolved;
    if (const int code = checkSaveTarget(target, resolved)) {
        reason = mciGetErrorString(code);
        return code;
    }
    // Whether the folder takes a new file, as the save's temporary file will be:
    // the one test that is true for every kind of folder and user.
    fs::path probe;
    const int fd = createTemporaryBeside(resolved, nullptr, probe);
    if (fd < 0) {
        reason = folderOf(resolved).string() + ": " + std::strerror(errno);
        return errno == ENAMETOOLONG ? NameTooLong : CannotSaveFile;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return NoError;
}

PartFile::PartFile(const fs::path& beside, const struct stat* replaced) {
    m_fd = createTemporaryBeside(beside, replaced, m_path);
    if (m_fd < 0) {
        m_error = errno;
        return;
    }
    // The current folder may change before the file takes its name.
    std::error_code error;
    m_path = fs::absolute(m_path, error);
    m_record = std::make_unique<SaveRecord>(m_fd, m_path);
}

PartFile::~PartFile() {
    if (m_fd < 0)
        return;
    ::close(m_fd);
    if (!m_placed)
        ::unlink(m_path.c_str());
}

void PartFile::adopt(const fs::path& target, const struct stat& replaced) {
    [[maybe_unused]] const bool owned = ::fchown(m_fd, replaced.st_uid, replaced.st_gid) == 0 ||
                                        ::fchown(m_fd, uid_t(-1), replaced.st_gid) == 0;
    ::fchmod(m_fd, replaced.st_mode & 0777);
    copyAttributes(target, m_fd);
}

int PartFile::place(const fs::path& resolved) {
    // On disk before it takes the name: a crash then leaves the old file or the new.
    if (::fsync(m_fd) != 0)
        return errno;
    std::error_code renamed;
    fs::rename(m_path, resolved, renamed);
    if (renamed)
        return renamed.value();
    m_placed = true;
    syncFolder(folderOf(resolved));
    return 0;
}

namespace {

void tellFailure(const SaveOptions& options, int error) {
    if (options.reason)
        *options.reason = error ? std::strerror(error) : "Writing the file failed";
}

} // namespace

int writeWaveFile(const fs::path& target, const AudioFormat& format, const Spool* spool,
                  const Spool::Pieces& pieces, const SaveOptions& options) {
    fs::path resolved;
    if (const int code = checkSaveTarget(target, resolved))
        return code;
    struct stat replaced = {};
    const bool replacing = ::stat(resolved.c_str(), &replaced) == 0;
    PartFile part(resolved, replacing ? &replaced : nullptr);
    if (!part.opened()) {
        tellFailure(options, part.error());
        return part.error() == ENAMETOOLONG ? NameTooLong : CannotSaveFile;
    }
    savedBytes = 0;
    bytesToSave = 0;
    const auto progress = [&options](uint64_t done, uint64_t total) {
        bytesToSave = total;
        savedBytes = done;
        if (options.progress)
            options.progress(done, total);
    };

    errno = 0;
    const uint64_t dataBytes = spool ? Spool::totalBytes(pieces) : 0;
    const SoundFileType type = soundFileTypeOf(target);
    bool ok = false;
    if (type == SoundFileType::Flac &&
        dataBytes >= HalvesFromFrames * uint64_t(format.frameBytes()) &&
        (options.cores == 0 ? std::thread::hardware_concurrency() : options.cores) > 1) {
        ok = writeFlacInHalves(part.fd(), folderOf(resolved), format, *spool, pieces, progress);
        // Where the halves cannot be joined, the take is coded in one piece.
        if (!ok)
            ok = ::ftruncate(part.fd(), 0) == 0 && ::lseek(part.fd(), 0, SEEK_SET) == 0 &&
                 writeWhole(part.fd(), type, format, false, spool, pieces, progress);
    } else {
        ok = writeWhole(part.fd(), type, format, riffBytes(dataBytes) > options.riffLimit, spool,
                        pieces, progress);
    }
    const int error = ok ? part.place(resolved) : errno;
    if (!ok || error) {
        tellFailure(options, error);
        return CannotSaveFile;
    }
    return NoError;
}

int placeFinishedFile(PartFile& part, const fs::path& target, const SaveOptions& options,
                      bool& otherFileSystem) {
    otherFileSystem = false;
    fs::path resolved;
    if (const int code = checkSaveTarget(target, resolved))
        return code;
    if (struct stat replaced = {}; ::stat(resolved.c_str(), &replaced) == 0)
        part.adopt(resolved, replaced);
    if (const int error = part.place(resolved)) {
        otherFileSystem = error == EXDEV;
        tellFailure(options, error);
        return CannotSaveFile;
    }
    return NoError;
}

void noteSaveProgress(uint64_t done, uint64_t total) {
    bytesToSave = total;
    savedBytes = done;
}

void removeInterruptedSaves() {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(Spool::folder(), error)) {
        if (entry.path().filename().string().rfind("save-", 0) != 0)
            continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        // Locked: that save is still running.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        std::string text(8192, '\0');
        const ssize_t n = ::read(fd, text.data(), text.size());
        text.resize(n > 0 ? size_t(n) : 0);
        unsigned long long device = 0, inode = 0;
        int used = 0;
        if (std::sscanf(text.c_str(), "%llu %llu\n%n", &device, &inode, &used) == 2 && used > 0) {
            const fs::path temporary = text.substr(size_t(used));
            struct stat info = {};
            // Only the very file the save created, and only if no one holds it.
            if (temporary.filename().string().rfind(".echotrap-", 0) == 0 &&
                ::lstat(temporary.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                info.st_dev == device && info.st_ino == inode) {
                const int held = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
                if (held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) == 0)
                    ::unlink(temporary.c_str());
                if (held >= 0)
                    ::close(held);
            }
        }
        ::unlink(entry.path().c_str());
        ::close(fd);
    }
}

} // namespace mci
