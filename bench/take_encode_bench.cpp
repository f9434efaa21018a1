// Stop-to-file of takes encoded while they are recorded, and memory over a long
// one. Over the fake sound server the device records synthetic music (44100 Hz
// stereo 16-bit) in one-second fragments, as echotrap record and the schedules
// get it, fed faster than real time; before the last fragment the feed waits
// until the encoder has taken all it can (it keeps up in a real take: the
// slowest type encodes an hour in about half a minute). The clock runs from the
// stop to the file in place: "stop" and "save" as the recorder sends them.
// The sound server's part of a stop (what it still holds) is not in it: that
// is measured with echotrap record on a real server (docs/PERFORMANCE.md).
//
// Usage: take_encode_bench [minutes...] [--turns N] [--types wav,flac,...] [--folder DIR]
//          stop-to-file per type (or those --types names), medians of N turns (default 5) for each
//          length (default 1 and 60 minutes); up to 5 minutes, also without encoding during the
//          take (the whole save at the stop), taking turns
//        take_encode_bench --memory [minutes] [--folder DIR]
//          resident memory once a minute of a take (default 120 minutes) encoded
//          into FLAC; fails if it grew after the first five minutes
#include "BenchSupport.h"
#include "SyntheticMusic.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int Rate = 44100;
constexpr int FrameBytes = 4;
constexpr size_t ChunkBytes = 64 * 1024 * FrameBytes; // the encoder's chunk
constexpr double CompareUpToMinutes = 5;

int send(const std::string& command) {
    return mci::mciSendString(command, nullptr, 0);
}

long long number(const std::string& command) {
    char reply[64] = "";
    return mci::mciSendString(command, reply, sizeof reply) == 0 ? std::atoll(reply) : -1;
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

// Waits until the encoder has encoded every whole chunk of what it was given.
void waitForEncoder(uint64_t fedBytes) {
    const long long whole = (long long)(fedBytes - fedBytes % ChunkBytes);
    while (number("status capture encoded") < whole)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

class Take {
public:
    explicit Take(std::shared_ptr<mci::FakeSoundServer> server) : m_server(std::move(server)) {}

    // A minute of the take, fed as fast as the device takes it.
    void feedSeconds(int seconds) {
        for (int s = 0; s < seconds; ++s) {
            m_server->deliver(m_music.next(Rate));
            m_fed += Rate * FrameBytes;
        }
    }
    uint64_t fed() const { return m_fed; }

private:
    std::shared_ptr<mci::FakeSoundServer> m_server;
    SyntheticMusic m_music;
    uint64_t m_fed = 0;
};

// Seconds from the stop to the file in place, for a take of `seconds`.
double stopToFile(const std::shared_ptr<mci::FakeSoundServer>& server, const fs::path& folder,
                  const std::string& extension, int seconds, bool encode, int& failures) {
    failures += openFakeCapture(server);
    failures += send("set capture time format bytes");
    if (encode)
        failures += send("encode capture " + (folder / ("like." + extension)).string());
    failures += send("record capture");
    Take take(server);
    for (int minute = 0; minute * 60 < seconds - 1; ++minute) {
        take.feedSeconds(std::min(60, seconds - 1 - minute * 60));
        if (encode)
            waitForEncoder(take.fed());
    }
    take.feedSeconds(1);
    const fs::path file = folder / ("take." + extension);
    const auto start = std::chrono::steady_clock::now();
    failures += send("stop capture");
    failures += send("save capture " + file.string());
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    failures += !fs::exists(file);
    failures += send("close capture");
    fs::remove(file);
    return elapsed;
}

int stopToFileTable(const std::vector<double>& lengths, int turns, const fs::path& folder,
                    const std::vector<std::string>& types) {
    auto server = std::make_shared<mci::FakeSoundServer>();
    int failures = 0;
    std::printf("stop to file in place, s: medians of %d turns (min to max)\n", turns);
    std::printf("%-6s %-8s %26s %26s\n", "type", "minutes", "encoded during the take",
                "saved at the stop");
    for (const double minutes : lengths) {
        const int seconds = int(minutes * 60);
        for (const std::string& type : types) {
            std::vector<double> encoded, saved;
            // Alternately, so that both meet the same load on the machine.
            for (int turn = 0; turn < turns; ++turn) {
                encoded.push_back(stopToFile(server, folder, type, seconds, true, failures));
                // Saves of long takes at the stop are in mci_save_types_bench.
                if (minutes <= CompareUpToMinutes)
                    saved.push_back(stopToFile(server, folder, type, seconds, false, failures));
            }
            if (saved.empty())
                saved.push_back(0);
            const auto [eMin, eMax] = std::minmax_element(encoded.begin(), encoded.end());
            const auto [sMin, sMax] = std::minmax_element(saved.begin(), saved.end());
            std::printf("%-6s %-8g %8.3f (%6.3f to %6.3f) %8.3f (%6.3f to %6.3f)\n", type.c_str(),
                        minutes, median(encoded), *eMin, *eMax, median(saved), *sMin, *sMax);
            std::fflush(stdout);
        }
    }
    mci::setAudioBackendFactory({});
    return failures;
}

int memoryOverATake(double minutes, const fs::path& folder) {
    auto server = std::make_shared<mci::FakeSoundServer>();
    int failures = openFakeCapture(server);
    failures += send("set capture time format bytes");
    failures += send("encode capture " + (folder / "like.flac").string());
    failures += send("record capture");
    Take take(server);
    std::printf("resident memory while recording %g min encoded into FLAC\n", minutes);
    std::printf("%8s %10s %16s\n", "minute", "VmRSS KiB", "take encoded MiB");
    long afterFive = 0;
    long most = 0;
    for (int minute = 1; minute <= int(minutes); ++minute) {
        take.feedSeconds(60);
        waitForEncoder(take.fed());
        const long rss = residentKiB();
        if (minute == 5)
            afterFive = rss;
        if (minute > 5)
            most = std::max(most, rss);
        std::printf("%8d %10ld %16.1f\n", minute, rss,
                    double(number("status capture encoded")) / (1 << 20));
        std::fflush(stdout);
    }
    failures += send("stop capture");
    failures += send("save capture " + (folder / "take.flac").string());
    const long grew = afterFive > 0 && most > afterFive ? most - afterFive : 0;
    std::printf("most VmRSS after the fifth minute %ld KiB; growth over the fifth's %ld KiB\n",
                most, grew);
    failures += send("close capture");
    mci::setAudioBackendFactory({});
    // A few pages of the allocator's own come and go; a leak grows per minute.
    return failures + (grew > 1024);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<double> lengths;
    std::vector<std::string> types = {"wav", "flac", "ogg", "opus", "mp3"};
    int turns = 5;
    bool memory = false;
    fs::path base = fs::temp_directory_path();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--turns" && i + 1 < argc)
            turns = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--folder" && i + 1 < argc)
            base = argv[++i];
        else if (arg == "--types" && i + 1 < argc) {
            types.clear();
            std::string list = argv[++i];
            for (size_t at = 0; at <= list.size();) {
                const size_t comma = std::min(list.find(',', at), list.size());
                types.push_back(list.substr(at, comma - at));
                at = comma + 1;
            }
        } else if (arg == "--memory")
            memory = true;
        else
            lengths.push_back(std::atof(arg.c_str()));
    }
    const fs::path folder = base / "take-encode-bench";
    fs::remove_all(folder);
    fs::create_directories(folder);
    setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
    int failures = 0;
    if (memory)
        failures = memoryOverATake(lengths.empty() ? 120 : lengths[0], folder);
    else
        failures = stopToFileTable(lengths.empty() ? std::vector<double>{1, 60} : lengths, turns,
                                   folder, types);
    fs::remove_all(folder);
    if (failures)
        std::fprintf(stderr, "%d commands or checks failed\n", failures);
    return failures == 0 ? 0 : 1;
}
