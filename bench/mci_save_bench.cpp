// Time to save a long recording against copying a file of the same size with cp,
// on the same disk, under three conditions:
//   warm     what is read is in the page cache (just recorded, just written)
//   cold     what is read was written back and dropped from the page cache first
//   durable  cold, and the time includes writing the new file through to the disk
// Save and cp take turns, five times each; the table gives the median of each.
// The file written is forced to the disk only in "durable", so "warm" and "cold"
// measure up to the page cache. Before each timed step the file system is
// synced, so that no step pays for the writing (or the discarding of removed
// files) of another.
// Usage: mci_save_bench [MiB] [folder]   (default one hour of 44100 Hz stereo
// 16-bit, 605.6 MiB, in the temporary folder)
#include "BenchSupport.h"
#include "FakeAudioBackend.h"
#include "platform/mci/Mci.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

enum class Condition { Warm, Cold, Durable };

double secondsOf(auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Writes the file's dirty pages back, then drops it from the page cache.
bool evict(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(fd);
    return ok;
}

bool syncFileSystem(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::syncfs(fd) == 0;
    ::close(fd);
    return ok;
}

bool syncFile(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fdatasync(fd) == 0;
    ::close(fd);
    return ok;
}

fs::path spoolFile(const fs::path& cache) {
    for (const auto& entry : fs::directory_iterator(cache / "echotrap"))
        if (entry.path().filename().string().rfind("spool-", 0) == 0)
            return entry.path();
    return {};
}

} // namespace

int main(int argc, char** argv) {
    const size_t frames =
        argc > 1 ? size_t(std::atol(argv[1])) * 1024 * 1024 / 4 : size_t(44100) * 3600;
    const fs::path folder =
        (argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path()) / "mci-save-bench";
    fs::remove_all(folder);
    fs::create_directories(folder);
    // The recording's spool on the same disk as the files written.
    setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
    const fs::path saved = folder / "saved.wav";
    const fs::path source = folder / "source.wav";
    const fs::path copied = folder / "copied.wav";

    auto server = std::make_shared<mci::FakeSoundServer>();
    openFakeCapture(server);
    mci::mciSendString("record capture", nullptr, 0);
    for (size_t done = 0; done < frames; done += 1 << 16)
        server->capture(std::min<size_t>(1 << 16, frames - done), 4096);
    mci::mciSendString("stop capture", nullptr, 0);
    const fs::path spool = spoolFile(folder / "cache");

    int failures = spool.empty();
    // What cp copies: a file of exactly the size of a saved recording.
    failures += mci::mciSendString("save capture " + source.string(), nullptr, 0) != 0;
    const std::string save = "save capture " + saved.string();
    const std::string cp = "cp '" + source.string() + "' '" + copied.string() + "'";
    const uintmax_t bytes = 44 + uintmax_t(frames) * 4;

    std::printf("saving %.1f MiB (%.0f s of 44100 Hz stereo 16-bit) against cp, in %s\n",
                double(bytes) / (1 << 20), double(frames) / 44100, folder.c_str());
    std::printf("%-9s %10s %10s %10s %10s %10s\n", "", "save s", "save MiB/s", "cp s", "cp MiB/s",
                "save / cp");
    for (const Condition condition : {Condition::Warm, Condition::Cold, Condition::Durable}) {
        const bool cold = condition != Condition::Warm;
        const bool durable = condition == Condition::Durable;
        std::vector<double> saveTimes, cpTimes;
        for (int round = 0; round < 5; ++round) {
            fs::remove(saved);
            fs::remove(copied);
            failures += !syncFileSystem(folder);
            if (cold)
                failures += !evict(spool);
            saveTimes.push_back(secondsOf([&] {
                failures += mci::mciSendString(save, nullptr, 0) != 0;
                if (durable)
                    failures += !syncFile(saved);
            }));
            failures += fs::file_size(saved) != bytes;
            failures += !syncFileSystem(folder);
            if (cold)
                failures += !evict(source);
            cpTimes.push_back(secondsOf([&] {
                failures += std::system(cp.c_str()) != 0;
                if (durable)
                    failures += !syncFile(copied);
            }));
            failures += fs::file_size(copied) != bytes;
        }
        const double mib = double(bytes) / (1 << 20);
        const double saveTime = median(saveTimes), cpTime = median(cpTimes);
        const char* name = condition == Condition::Warm   ? "warm"
                           : condition == Condition::Cold ? "cold"
                                                          : "durable";
        std::printf("%-9s %10.3f %10.0f %10.3f %10.0f %10.2f\n", name, saveTime, mib / saveTime,
                    cpTime, mib / cpTime, saveTime / cpTime);
    }
    std::printf("median of 5 each; goal: save / cp at most 1.1\n");
    mci::mciSendString("close all", nullptr, 0);
    fs::remove_all(folder);
    return failures == 0 ? 0 : 1;
}
