// One take beyond 4 GiB through the fake sound server: time to record it (as fast
// as the fake delivers), time to save it (RF64), and sox reading the whole file
// back; the file's length and its last frames are checked against the signal.
// Usage: mci_rf64_bench [MiB] [folder]   (default 4400 MiB of 44100 Hz stereo
// 16-bit, about 7 h 16 min, in the temporary folder; needs twice that on disk)
#include "BenchSupport.h"
#include "FakeAudioBackend.h"
#include "platform/mci/Mci.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sndfile.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Wall time of one call of the given callable, by the steady clock.
double secondsOf(auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Everything the shell command writes to standard output, or an empty string if popen fails.
std::string output(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            text += buffer;
        ::pclose(pipe);
    }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    // Four bytes per stereo 16-bit frame: 4400 MiB is 4613734400 bytes, so 1153433600 frames,
    // about 26155 s.
    const uint64_t frames = (argc > 1 ? uint64_t(std::atoll(argv[1])) : 4400) * 1024 * 1024 / 4;
    const fs::path folder =
        (argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path()) / "mci-rf64-bench";
    // The folder is emptied first, and the recording's spool goes inside it, on the same disk as
    // the take.
    fs::remove_all(folder);
    fs::create_directories(folder);
    setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
    const fs::path saved = folder / "take.wav";
    const mci::AudioFormat format{44100, 2, 16};

    auto server = std::make_shared<mci::FakeSoundServer>();
    int failures = openFakeCapture(server);
    const double recordSeconds = secondsOf([&] {
        failures += mci::mciSendString("record capture", nullptr, 0) != 0;
        // Fed in 65536-frame chunks; the last chunk takes only what is left of the frame count.
        for (uint64_t done = 0; done < frames; done += 1 << 16)
            server->capture(size_t(std::min<uint64_t>(1 << 16, frames - done)), 4096);
        failures += mci::mciSendString("stop capture", nullptr, 0) != 0;
    });
    const double saveSeconds = secondsOf(
        [&] { failures += mci::mciSendString("save capture " + saved.string(), nullptr, 0) != 0; });
    const uintmax_t bytes = fs::file_size(saved);

    SF_INFO info{};
    SNDFILE* file = sf_open(saved.c_str(), SFM_READ, &info);
    // Counts as RF64 only if libsndfile opened the file and reports that container.
    const bool rf64 = file && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64;
    bool tailMatches = false;
    // The tail is checked only when the frame count matches: the last 4096 frames are read raw and
    // compared with the fake server's signal regenerated from the same frame offset.
    if (file && uint64_t(info.frames) == frames) {
        const size_t tail = 4096;
        std::vector<char> read(tail * 4), expected(tail * 4);
        sf_seek(file, sf_count_t(frames - tail), SEEK_SET);
        mci::FakeSoundServer::signal(format, frames - tail, tail, expected.data());
        tailMatches =
            sf_read_raw(file, read.data(), sf_count_t(read.size())) == sf_count_t(read.size()) &&
            read == expected;
    }
    if (file)
        sf_close(file);

    std::string soxSamples, soxStat;
    const double soxSeconds = secondsOf([&] {
        soxSamples = output("sox --i -s '" + saved.string() + "' 2>&1");
        soxStat = output("sox '" + saved.string() + "' -n stat 2>&1");
    });
    // sox --i -s prints the samples per channel; strtoull reads the leading number and gives 0 if
    // there is none.
    const bool soxLength = std::strtoull(soxSamples.c_str(), nullptr, 10) == frames;

    std::printf("take of %llu frames (%.0f s of 44100 Hz stereo 16-bit), file %.3f GB (%.2f GiB)\n",
                (unsigned long long)frames, double(frames) / 44100, double(bytes) / 1e9,
                double(bytes) / (1ull << 30));
    std::printf("record through the fake server: %.1f s\n", recordSeconds);
    std::printf("save: %.1f s (%.0f MiB/s), RF64: %s, last 4096 frames match: %s\n", saveSeconds,
                double(bytes) / (1 << 20) / saveSeconds, rf64 ? "yes" : "no",
                tailMatches ? "yes" : "no");
    std::printf("sox --i -s and sox stat read it back in %.1f s; samples per channel %s: %s",
                soxSeconds, soxLength ? "match" : "DIFFER", soxSamples.c_str());
    std::printf("%s", soxStat.c_str());
    // Each of the three checks that failed adds one failure.
    failures += !rf64 + !tailMatches + !soxLength;
    mci::mciSendString("close all", nullptr, 0);
    fs::remove_all(folder);
    return failures == 0 ? 0 : 1;
}
