// Time to save a one-hour recording as each type the device writes, against cp
// of the same recording's WAV file, and the size of each file.
// The recording is a synthetic piece written straight into a spool: two voices
// of random notes with their overtones and a little noise, different in the two
// channels, so that the encoders have something like music to work on (sizes of
// lossy files hardly depend on it; FLAC's does). Each type is saved `runs` times
// (default 3) and cp runs as often; the table gives medians. What is read is in
// the page cache, and the file system is synced before each timed step.
// Usage: mci_save_types_bench [minutes] [runs] [folder] [types]
// `types` names the rows to run, e.g. wav,flac/1,flac (default all).
#include "BenchSupport.h"
#include "SyntheticMusic.h"
#include "platform/mci/Spool.h"
#include "platform/mci/WaveFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int Rate = 44100;

struct Times {
    double wall = 0;
    double cpu = 0; // of this process and of the children it waited for
    // Of the busiest thread: the wall time on a machine with a core free for
    // each thread, whatever else runs on this one.
    double busiest = 0;
};

// CPU seconds of each thread of this process, sampled while `work` runs (a
// thread that ends is counted as last seen, at most one sample early).
class ThreadClock {
public:
    ThreadClock() : m_watch([this] { watch(); }) {}
    ~ThreadClock() {
        m_done = true;
        m_watch.join();
    }
    double busiest() {
        sample();
        std::lock_guard lock(m_mutex);
        double most = 0;
        for (const auto& [thread, seconds] : m_seconds)
            most = std::max(most, seconds - m_start[thread]);
        return most;
    }

private:
    void watch() {
        while (!m_done) {
            sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    void sample() {
        const long hz = ::sysconf(_SC_CLK_TCK);
        std::error_code error;
        for (const auto& task : fs::directory_iterator("/proc/self/task", error)) {
            std::ifstream stat(task.path() / "stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            const size_t close = text.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream fields(text.substr(close + 2));
            std::string field;
            long utime = 0, stime = 0;
            for (int i = 3; i <= 15 && fields >> field; ++i) {
                if (i == 14)
                    utime = std::atol(field.c_str());
                if (i == 15)
                    stime = std::atol(field.c_str());
            }
            const int thread = std::atoi(task.path().filename().c_str());
            std::lock_guard lock(m_mutex);
            const double seconds = double(utime + stime) / double(hz);
            m_start.try_emplace(thread, m_seconds.count(thread) ? m_seconds[thread] : seconds);
            m_seconds[thread] = seconds;
        }
    }

    std::mutex m_mutex;
    std::map<int, double> m_start;
    std::map<int, double> m_seconds;
    std::atomic<bool> m_done{false};
    std::thread m_watch;
};

double cpuSeconds() {
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        ::getrusage(who, &usage);
        total += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

Times timesOf(auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuSeconds();
    ThreadClock threads;
    const double busiestStart = threads.busiest();
    work();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            cpuSeconds() - cpuStart, threads.busiest() - busiestStart};
}

bool syncFileSystem(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::syncfs(fd) == 0;
    ::close(fd);
    return ok;
}

Times median(const std::vector<Times>& times) {
    std::vector<double> wall, cpu, busiest;
    for (const Times& t : times) {
        wall.push_back(t.wall);
        cpu.push_back(t.cpu);
        busiest.push_back(t.busiest);
    }
    return {::median(wall), ::median(cpu), ::median(busiest)};
}

std::unique_ptr<mci::Spool> makeTake(size_t frames) {
    std::unique_ptr<mci::Spool> spool = mci::Spool::create();
    if (!spool)
        return nullptr;
    spool->beginInsert(0);
    SyntheticMusic music;
    std::vector<char> chunk;
    for (size_t done = 0; done < frames;) {
        const size_t n = std::min<size_t>(Rate, frames - done);
        chunk = music.next(n);
        if (!spool->append(chunk.data(), chunk.size()))
            return nullptr;
        done += n;
    }
    spool->endInsert(4);
    return spool;
}

} // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 60;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const fs::path folder =
        (argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path()) / "mci-save-types-bench";
    fs::remove_all(folder);
    fs::create_directories(folder);
    setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);

    const size_t frames = size_t(minutes * 60 * Rate);
    const std::unique_ptr<mci::Spool> spool = makeTake(frames);
    if (!spool) {
        std::fprintf(stderr, "cannot make the recording in %s\n", folder.c_str());
        return 1;
    }
    const mci::AudioFormat format{Rate, 2, 16};
    int failures = 0;
    const fs::path wave = folder / "take.wav";
    failures += mci::writeWaveFile(wave, format, spool.get(), spool->pieces()) != 0;
    const double waveMiB = double(fs::file_size(wave)) / (1 << 20);
    const fs::path copied = folder / "copied.wav";
    const std::string cp = "cp '" + wave.string() + "' '" + copied.string() + "'";

    std::vector<Times> cpTimes;
    for (int run = 0; run < runs; ++run) {
        fs::remove(copied);
        failures += !syncFileSystem(folder);
        cpTimes.push_back(timesOf([&] { failures += std::system(cp.c_str()) != 0; }));
    }
    const Times cpTime = median(cpTimes);

    std::printf("saving %.1f min of 44100 Hz stereo 16-bit (WAV %.1f MiB), median of %d runs\n",
                minutes, waveMiB, runs);
    // "thread s": CPU of the busiest thread, the wall time with a core free for each.
    std::printf("%-6s %9s %9s %9s %9s %9s %9s %9s %9s\n", "type", "wall s", "cpu s", "thread s",
                "x cp", "x real", "MiB", "kbit/s", "x WAV");
    std::printf("%-6s %9.3f %9.3f %9s %9.1f %9.0f %9.1f %9.0f %9.3f\n", "cp", cpTime.wall,
                cpTime.cpu, "-", 1.0, minutes * 60 / cpTime.wall, waveMiB,
                waveMiB * 8 * 1048.576 / (minutes * 60), 1.0);
    // FLAC twice: on one core (flac/1), as every save was coded before, and on all.
    const struct {
        const char* name;
        const char* extension;
        unsigned cores;
    } types[] = {{"wav", "wav", 0}, {"flac/1", "flac", 1}, {"flac", "flac", 0},
                 {"ogg", "ogg", 0}, {"opus", "opus", 0},   {"mp3", "mp3", 0}};
    const std::string only = argc > 4 ? "," + std::string(argv[4]) + "," : std::string();
    for (const auto& type : types) {
        if (!only.empty() && only.find("," + std::string(type.name) + ",") == std::string::npos)
            continue;
        const fs::path file = folder / (std::string("saved.") + type.extension);
        mci::SaveOptions options;
        options.cores = type.cores;
        std::vector<Times> times;
        for (int run = 0; run < runs; ++run) {
            fs::remove(file);
            failures += !syncFileSystem(folder);
            times.push_back(timesOf([&] {
                failures +=
                    mci::writeWaveFile(file, format, spool.get(), spool->pieces(), options) != 0;
            }));
        }
        const Times time = median(times);
        const double mib = double(fs::file_size(file)) / (1 << 20);
        std::printf("%-6s %9.3f %9.3f %9.3f %9.1f %9.0f %9.1f %9.0f %9.3f\n", type.name, time.wall,
                    time.cpu, time.busiest, time.wall / cpTime.wall, minutes * 60 / time.wall, mib,
                    mib * 8 * 1048.576 / (minutes * 60), mib / waveMiB);
        std::fflush(stdout);
    }
    fs::remove_all(folder);
    return failures == 0 ? 0 : 1;
}
