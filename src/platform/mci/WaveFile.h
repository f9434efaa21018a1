#pragma once

#include "platform/mci/AudioBackend.h"
#include "platform/mci/Spool.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace mci {

struct SaveOptions {
    // The largest RIFF size of a plain WAV file; beyond it the file is RF64.
    uint64_t riffLimit = UINT32_MAX;
    // Told the bytes of audio written so far and the total, from the saving thread.
    std::function<void(uint64_t done, uint64_t total)> progress;
    // Receives the system's reason ("Read-only file system") when the save fails.
    std::string* reason = nullptr;
    // Cores the coding may use at once; 0 is all the machine has.
    unsigned cores = 0;
};

// The size a plain WAV file's RIFF chunk declares for `dataBytes` of audio: the
// header after the chunk's own eight bytes, the data and its pad byte.
uint64_t riffBytes(uint64_t dataBytes);

// What writeWaveFile refuses before it touches anything: a name with a NUL
// (NulInCommand), a file of the spool folder by whatever path (InRecordingsFolder),
// a folder, a device or a pipe (NotAFile), a name too long (NameTooLong).
// `resolved` receives the file a save would create or replace.
int checkSaveTarget(const std::filesystem::path& target, std::filesystem::path& resolved);

// Whether a save into `target` could work, asked before a recording starts: what
// checkSaveTarget refuses, anything that is not a regular file (a folder, a
// device, a pipe, a loop of symbolic links) and a folder that takes no new file
// (by creating and removing one). Returns 0 or the code the save would fail
// with, `reason` saying why in a few words.
int probeSaveTarget(const std::filesystem::path& target, std::string& reason);

// Writes the recording as a RIFF WAVE file (RF64 when it does not fit 4 GiB), or
// as FLAC, Ogg Vorbis, Opus or MP3 when the name's extension asks for it
// (SoundFileType.h).
// The file is written beside `target` under a short temporary name, flushed with
// its folder and renamed over it, so an existing file survives a failed save.
// A symbolic link is followed: the file it points to is replaced. A file that is
// replaced keeps its permissions, and its owner, group and extended attributes
// (access control lists among them) where allowed. Returns 0,
// CannotSaveFile or a code of checkSaveTarget. `spool` may be null for an empty
// recording.
int writeWaveFile(const std::filesystem::path& target, const AudioFormat& format,
                  const Spool* spool, const Spool::Pieces& pieces, const SaveOptions& options = {});

class SaveRecord;

// A file written beside the one it will replace, under a short temporary name
// that the next start removes should this process die first.
class PartFile {
public:
    // Beside `target`; a file that replaces `replaced` takes on its permissions.
    PartFile(const std::filesystem::path& target, const struct stat* replaced);
    // Removes the file unless it was placed.
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    bool opened() const { return m_fd >= 0; }
    int error() const { return m_error; } // errno, when not opened
    int fd() const { return m_fd; }
    const std::filesystem::path& path() const { return m_path; }
    // Takes on the permissions, and the owner and group where allowed, of the file
    // it will replace.
    void adopt(const std::filesystem::path& target, const struct stat& replaced);
    // Synced to disk and renamed over `resolved`, its folder synced; errno or 0.
    int place(const std::filesystem::path& resolved);

private:
    int m_fd = -1;
    int m_error = 0;
    bool m_placed = false;
    std::filesystem::path m_path;
    std::unique_ptr<SaveRecord> m_record;
};

// Puts a file written in full in place of `target`, as writeWaveFile would.
// `otherFileSystem` tells when it could not be moved there.
int placeFinishedFile(PartFile& part, const std::filesystem::path& target,
                      const SaveOptions& options, bool& otherFileSystem);

// The progress saveProgress() tells, for a save finished elsewhere.
void noteSaveProgress(uint64_t done, uint64_t total);

// How far the save under way in this process has come, 0 to 1 (1 once it has
// written its last byte); any thread.
double saveProgress();

// Removes the temporary files of saves whose process died before finishing them.
void removeInterruptedSaves();

} // namespace mci
