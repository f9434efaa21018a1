#include "platform/mci/WaveFile.h"

#include "platform/mci/Mci.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <random>
#include <sndfile.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace mci {

namespace {

constexpr size_t CopyBytes = 2 * 1024 * 1024;
constexpr uint64_t WavHeaderBytes = 44;

// Creates a new file beside `target` that no one else uses; -1 on failure.
int createTemporaryBeside(const std::filesystem::path& target, std::filesystem::path& temporary) {
    static std::mt19937_64 random{std::random_device{}()};
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = folder / ("." + target.filename().string() + "." +
                              std::to_string(random() % 1000000000) + ".part");
        // 0666 so that umask gives the file the permissions of any new file.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool writeData(SNDFILE* file, const Spool& spool, const Spool::Pieces& pieces) {
    const uint64_t total = Spool::totalBytes(pieces);
    std::vector<char> buffer(CopyBytes);
    for (uint64_t offset = 0; offset < total;) {
        const size_t want = size_t(std::min<uint64_t>(CopyBytes, total - offset));
        const size_t got = spool.read(pieces, offset, buffer.data(), want);
        if (got != want)
            return false;
        if (sf_write_raw(file, buffer.data(), sf_count_t(got)) != sf_count_t(got))
            return false;
        offset += got;
    }
    return true;
}

} // namespace

int writeWaveFile(const std::filesystem::path& target, const AudioFormat& format,
                  const Spool* spool, const Spool::Pieces& pieces) {
    if (target.empty() || !target.has_filename())
        return CannotSaveFile;
    std::filesystem::path temporary;
    const int fd = createTemporaryBeside(target, temporary);
    if (fd < 0)
        return CannotSaveFile;

    const uint64_t dataBytes = spool ? Spool::totalBytes(pieces) : 0;
    const bool large = dataBytes + WavHeaderBytes - 8 > UINT32_MAX;
    SF_INFO info{};
    info.samplerate = format.rate;
    info.channels = format.channels;
    info.format = (large ? SF_FORMAT_RF64 : SF_FORMAT_WAV) |
                  (format.bits == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16);
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!file) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return CannotSaveFile;
    }
    bool ok = !spool || writeData(file, *spool, pieces);
    ok = sf_close(file) == 0 && ok;
    if (ok) {
        std::error_code error;
        std::filesystem::rename(temporary, target, error);
        ok = !error;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return CannotSaveFile;
    }
    return NoError;
}

} // namespace mci
