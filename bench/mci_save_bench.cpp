// Time to save a long recording against copying a file of the same size with cp.
// Usage: mci_save_bench [MiB] [folder]   (default 600 MiB in the temporary folder)
#include "FakeAudioBackend.h"
#include "Mci.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

double secondsOf(auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    const long mib = argc > 1 ? std::atol(argv[1]) : 600;
    const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    const fs::path saved = folder / "mci-save-bench.wav";
    const fs::path copied = folder / "mci-save-bench-copy.wav";

    auto server = std::make_shared<mci::FakeSoundServer>();
    mci::setAudioBackendFactory(server->factory());
    mci::mciSendString("open new type waveaudio alias capture", nullptr, 0);
    mci::mciSendString("set capture alignment 4 bitspersample 16 samplespersec 44100 channels 2 "
                       "bytespersec 176400",
                       nullptr, 0);
    mci::mciSendString("record capture", nullptr, 0);
    const size_t frames = size_t(mib) * 1024 * 1024 / 4;
    for (size_t done = 0; done < frames; done += 1 << 20)
        server->capture(std::min<size_t>(1 << 20, frames - done), 4096);
    mci::mciSendString("stop capture", nullptr, 0);

    const std::string save = "save capture " + saved.string();
    const std::string cp = "cp '" + saved.string() + "' '" + copied.string() + "'";
    int failures = 0;
    double bestSave = 1e9, bestCp = 1e9;
    for (int round = 0; round < 3; ++round) {
        fs::remove(saved);
        fs::remove(copied);
        bestSave = std::min(
            bestSave, secondsOf([&] { failures += mci::mciSendString(save, nullptr, 0) != 0; }));
        bestCp = std::min(bestCp, secondsOf([&] { failures += std::system(cp.c_str()) != 0; }));
        failures += fs::file_size(saved) != 44 + frames * 4;
    }
    std::printf("recording %ld MiB (%.0f s of 44100 Hz stereo 16-bit)\n", mib, frames / 44100.0);
    std::printf("save  %.3f s  %.0f MiB/s\n", bestSave, mib / bestSave);
    std::printf("cp    %.3f s  %.0f MiB/s\n", bestCp, mib / bestCp);
    std::printf("save / cp = %.2f (best of 3 each)\n", bestSave / bestCp);
    mci::mciSendString("close all", nullptr, 0);
    fs::remove(saved);
    fs::remove(copied);
    return failures == 0 ? 0 : 1;
}
