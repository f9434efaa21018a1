// Resident memory of the device while it records a long recording, fed as fast as
// it takes it through the fake sound server in 50 ms blocks (the sound server's
// block size), with the eight status commands of a timer tick every 200 ms of
// audio. Prints resident memory every few minutes of audio and fails if it grew.
// Usage: mci_memory_bench [minutes] [rows]   (default 60 minutes, 12 rows)
#include "BenchSupport.h"
#include "FakeAudioBackend.h"
#include "platform/mci/Mci.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int Rate = 44100;
constexpr size_t BlockFrames = Rate / 20;
constexpr int BlocksPerTick = 4;

long statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::atol(line.c_str() + field.size() + 1);
    }
    return -1;
}

void tick() {
    static const char* const commands[] = {
        "set capture time format ms",   "status capture length",   "set capture time format bytes",
        "status capture length",        "status capture channels", "status capture bitspersample",
        "status capture samplespersec", "status capture mode",
    };
    char reply[255];
    for (const char* command : commands)
        mci::mciSendString(command, reply, sizeof reply);
}

uint64_t lengthBytes() {
    char reply[255];
    mci::mciSendString("set capture time format bytes", nullptr, 0);
    mci::mciSendString("status capture length", reply, sizeof reply);
    return std::strtoull(reply, nullptr, 10);
}

} // namespace

int main(int argc, char** argv) {
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int rows = argc > 2 ? std::max(1, std::atoi(argv[2])) : 12;
    char name[] = "/tmp/mci-memory.XXXXXX";
    if (!mkdtemp(name))
        return 1;
    const fs::path work = name;
    setenv("XDG_CACHE_HOME", work.c_str(), 1);

    auto server = std::make_shared<mci::FakeSoundServer>();
    int failures = openFakeCapture(server);
    const long before = statusKiB("VmRSS");
    failures += mci::mciSendString("record capture", nullptr, 0) != 0;

    const uint64_t totalBlocks = uint64_t(minutes) * 60 * 20;
    const uint64_t blocksPerRow = totalBlocks / uint64_t(rows);
    std::printf("recording %d min of 44100 Hz stereo 16-bit through the fake sound server\n",
                minutes);
    std::printf("%12s %12s %14s %12s\n", "audio (min)", "VmRSS KiB", "recorded MiB", "wall (s)");
    std::printf("%12.1f %12ld %14.1f %12.1f\n", 0.0, before, 0.0, 0.0);
    const auto start = std::chrono::steady_clock::now();
    long firstRow = 0, last = 0, highest = 0;
    for (uint64_t block = 1; block <= totalBlocks; ++block) {
        server->capture(BlockFrames, BlockFrames);
        if (block % BlocksPerTick == 0)
            tick();
        if (block % blocksPerRow == 0) {
            last = statusKiB("VmRSS");
            highest = std::max(highest, last);
            if (firstRow == 0)
                firstRow = last;
            const double wall =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("%12.1f %12ld %14.1f %12.1f\n", double(block) / 20 / 60, last,
                        double(lengthBytes()) / (1 << 20), wall);
            std::fflush(stdout);
        }
    }
    failures += mci::mciSendString("stop capture", nullptr, 0) != 0;
    const uint64_t expected = totalBlocks * BlockFrames * 4;
    failures += lengthBytes() != expected;
    mci::mciSendString("close all", nullptr, 0);
    fs::remove_all(work);

    // A few pages of slack for the allocator; a growing recording would add MiBs.
    const long growth = highest - firstRow;
    std::printf("peak VmHWM %ld KiB; growth after the first row %ld KiB (flat if under 256)\n",
                statusKiB("VmHWM"), growth);
    return failures == 0 && growth < 256 ? 0 : 1;
}
