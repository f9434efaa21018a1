// A long take saved as the window saves it: on a thread of its own, with the
// progress dialog (offscreen platform) and the window's event loop running. It
// prints the time of the save and how the window's thread kept up meanwhile: a
// timer of 10 ms counts its ticks and the longest gap between two, the gap a
// user would see as a stalled repaint.
// The take is recorded through the fake sound server: one minute of something
// like music (three voices of random notes with overtones and a little hiss),
// delivered again and again, 44100 Hz stereo 16-bit.
// Usage: save_progress_bench [hours] [extension] [folder]   (default 1, wav, the
// temporary folder; the take and the file are removed afterwards)
#include "BenchSupport.h"
#include "FakeAudioBackend.h"
#include "SyntheticMusic.h"
#include "app/Dialogs.h"
#include "engine/modWave.h"
#include "platform/mci/Mci.h"

#include <QApplication>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int Rate = 44100;

// Sixty pieces of a second each, as a server delivers them.
std::vector<std::vector<char>> minuteOfMusic() {
    SyntheticMusic music;
    std::vector<std::vector<char>> minute(60);
    for (std::vector<char>& second : minute)
        second = music.next(Rate);
    return minute;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const double hours = argc > 1 ? std::atof(argv[1]) : 1.0;
    const std::string extension = argc > 2 ? argv[2] : "wav";
    const fs::path folder =
        (argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path()) / "save-progress-bench";
    fs::remove_all(folder);
    fs::create_directories(folder);
    // The take's spool on the same disk as the file saved.
    qputenv("XDG_CACHE_HOME", (folder / "cache").c_str());
    QApplication app(argc, argv);
    QWidget window;
    window.resize(400, 300);
    window.show();
    setDialogParent(&window);

    auto server = std::make_shared<mci::FakeSoundServer>();
    openFakeCapture(server);
    mci::mciSendString("record capture", nullptr, 0);
    const std::vector<std::vector<char>> minute = minuteOfMusic();
    const int minutes = int(std::lround(hours * 60));
    const auto recordStart = Clock::now();
    for (int m = 0; m < minutes; ++m)
        for (const std::vector<char>& second : minute)
            server->deliver(second);
    mci::mciSendString("stop capture", nullptr, 0);
    const double recordSeconds = seconds(Clock::now() - recordStart);
    const uint64_t audioBytes = uint64_t(minutes) * 60 * Rate * 4;

    // The window's thread: ticks and their gaps while the save runs.
    int ticks = 0;
    Clock::duration longestGap{};
    Clock::time_point lastTick;
    bool dialogShown = false;
    double lastProgress = 0;
    int progressSteps = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!modWave::SaveUnderWay())
            return;
        const Clock::time_point now = Clock::now();
        if (ticks++ > 0)
            longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QProgressDialog*>(widget);
                dialog && dialog->isVisible()) {
                dialogShown = true;
                const double progress = double(dialog->value()) / dialog->maximum();
                progressSteps += progress != lastProgress;
                lastProgress = progress;
            }
    });
    timer.start(10);

    const fs::path file = folder / ("take." + extension);
    const auto saveStart = Clock::now();
    const bool saved = modWave::WaveSaveAs(QString::fromStdString(file.string()));
    const double saveSeconds = seconds(Clock::now() - saveStart);
    timer.stop();
    const uintmax_t fileBytes = saved ? fs::file_size(file) : 0;

    std::printf("take: %d min of 44100 Hz stereo 16-bit, %.1f MiB, recorded in %.1f s\n", minutes,
                double(audioBytes) / (1 << 20), recordSeconds);
    std::printf("save as %s: %s in %.1f s (%.0f MiB/s of audio), file %.1f MiB\n",
                extension.c_str(), saved ? "saved" : "FAILED", saveSeconds,
                double(audioBytes) / (1 << 20) / saveSeconds, double(fileBytes) / (1 << 20));
    std::printf("window's thread during the save: %d ticks of 10 ms (%.0f per second), longest gap "
                "%.1f ms\n",
                ticks, ticks / saveSeconds, seconds(longestGap) * 1000);
    std::printf("progress dialog: %s, %d different values read, the last %.3f\n",
                dialogShown ? "shown" : "not shown", progressSteps, lastProgress);

    mci::mciSendString("close all", nullptr, 0);
    fs::remove_all(folder);
    return saved ? 0 : 1;
}
