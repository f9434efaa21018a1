// Records a played tone for N seconds with the device shell and with parecord
// at the same time, and prints each one's CPU time per second of audio and peak
// memory. Usage: mci_record_bench [seconds]   (default 20)
// Uses the sound server in PULSE_SERVER, or starts a private one.
#include "BenchPaths.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The children inherit this environment, so the variables set from the sound server script's
// export lines reach paplay, parecord and the device shell.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Starts a program found on PATH, with its standard output sent to /dev/null and, if a descriptor
// is given, that descriptor as its standard input. The argument pointers point into the caller's
// strings, which outlive the call. Returns -1 if it could not start.
pid_t spawn(const std::vector<std::string>& argv, int stdinFd = -1) {
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdinFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The defaults, status -1 above all, are what a failed wait leaves.
struct Usage {
    double cpuSeconds = 0;
    long peakKiB = 0;
    int status = -1;
};

// Blocks until that child ends and takes its resource usage: CPU is user plus system time, and
// ru_maxrss is the peak resident size, in KiB on Linux.
Usage finish(pid_t pid) {
    Usage usage;
    rusage r{};
    int status = 0;
    if (wait4(pid, &status, 0, &r) != pid)
        return usage;
    // Seconds and microseconds are summed apart: user 1 s 800000 µs and system 0 s 400000 µs give
    // 1 + 1.2 = 2.2 s.
    usage.cpuSeconds = double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                       double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    usage.peakKiB = r.ru_maxrss;
    usage.status = status;
    return usage;
}

// The file's duration in seconds as soxi -D prints it, or 0 if soxi cannot run or prints no
// number.
double fileSeconds(const fs::path& wav) {
    FILE* out = popen(("soxi -D '" + wav.string() + "' 2>/dev/null").c_str(), "r");
    double seconds = 0;
    if (out) {
        if (std::fscanf(out, "%lf", &seconds) != 1)
            seconds = 0;
        pclose(out);
    }
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    char name[] = "/tmp/mci-bench.XXXXXX";
    if (!mkdtemp(name))
        return 1;
    const fs::path work = name;

    // Without PULSE_SERVER, a private server is started under the work folder and stopped at the
    // end.
    const bool ownServer = std::getenv("PULSE_SERVER") == nullptr;
    if (ownServer) {
        const std::string start =
            std::string(SoundServerScript) + " start " + work.string() + "/snd";
        FILE* out = popen(start.c_str(), "r");
        char line[512];
        // Only the script's "export NAME=value" lines are used, each becoming a variable of this
        // process.
        while (out && std::fgets(line, sizeof line, out)) {
            std::string text(line);
            if (text.rfind("export ", 0) != 0)
                continue;
            // Drops "export " and the trailing newline: for "export A=b\n", the last non-newline
            // index is 9, so substr(7, 3) gives "A=b".
            text = text.substr(7, text.find_last_not_of('\n') - 6);
            const size_t eq = text.find('=');
            setenv(text.substr(0, eq).c_str(), text.substr(eq + 1).c_str(), 1);
        }
        // A script that ended with a nonzero status counts as no server, even if it printed
        // exports.
        if (!out || pclose(out) != 0) {
            std::fprintf(stderr, "no sound server\n");
            return 1;
        }
    }

    const fs::path tone = work / "tone.wav";
    // The tone lasts 3 s longer than the recording, and the 300 ms pause lets playback begin, so
    // both recorders hear it from start to end.
    const std::string sox = "sox -n -r 44100 -c 2 -b 16 " + tone.string() + " synth " +
                            std::to_string(seconds + 3) + " sine 997 vol 0.5";
    if (std::system(sox.c_str()) != 0)
        return 1;
    const pid_t player = spawn({"paplay", tone.string()});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const fs::path deviceFile = work / "device.wav";
    const fs::path parecordFile = work / "parecord.wav";
    // One session for the device shell: open, set the format, record, the .sleep line of seconds ×
    // 1000 ms, then stop, save and close.
    const std::string commands =
        "open new type waveaudio alias capture\n"
        "set capture alignment 4 bitspersample 16 samplespersec 44100 channels 2 bytespersec "
        "176400\n"
        "record capture\n.sleep " +
        std::to_string(seconds * 1000) + "\nstop capture\nsave capture " + deviceFile.string() +
        "\nclose capture\n";
    int pipeFds[2];
    // Close-on-exec, or the other children would hold the shell's input open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return 1;
    // The shell reads the script from the pipe; this process closes its copy of the read end at
    // once.
    const pid_t device = spawn({DeviceShell}, pipeFds[0]);
    close(pipeFds[0]);
    const pid_t parecord = spawn({"parecord", "--rate=44100", "--channels=2", "--format=s16le",
                                  "--file-format=wav", parecordFile.string()});
    // Closing the write end after the one full write gives the shell end of input once the script
    // is read.
    if (write(pipeFds[1], commands.data(), commands.size()) != ssize_t(commands.size()))
        return 1;
    close(pipeFds[1]);
    // parecord runs until SIGINT, about the same span as the device's recording.
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    kill(parecord, SIGINT);

    // The device shell is waited for first; it ends only after its save and close.
    const Usage deviceUsage = finish(device);
    const Usage parecordUsage = finish(parecord);
    kill(player, SIGTERM);
    finish(player);

    std::printf("recorded %d s of 44100 Hz stereo 16-bit (%s server)\n", seconds,
                ownServer ? "private" : "given");
    std::printf("%-12s %14s %16s %12s\n", "", "CPU ms per s", "peak RSS (KiB)", "file (s)");
    // CPU per second of audio: 0.4 s of CPU over 20 s gives 20 ms.
    std::printf("%-12s %14.2f %16ld %12.2f\n", "echotrap-mci",
                deviceUsage.cpuSeconds * 1000 / seconds, deviceUsage.peakKiB,
                fileSeconds(deviceFile));
    std::printf("%-12s %14.2f %16ld %12.2f\n", "parecord",
                parecordUsage.cpuSeconds * 1000 / seconds, parecordUsage.peakKiB,
                fileSeconds(parecordFile));

    if (ownServer)
        std::system((std::string(SoundServerScript) + " stop " + work.string() + "/snd").c_str());
    fs::remove_all(work);
    // Only the device shell's wait status decides the exit code; parecord's does not.
    return deviceUsage.status == 0 ? 0 : 1;
}
