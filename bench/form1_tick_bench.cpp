// Cost of one tick of the main window's status timer while it records: the
// handler alone, and the handler with the repaint it causes. The window, loaded
// with its skin as at start-up, runs on the offscreen platform over the real
// device and the fake sound server, which delivers the 200 ms of audio of one
// tick between ticks (not timed).
#include "FakeAudioBackend.h"
#include "ScriptedDialogs.h"
#include "app/RecorderState.h"
#include "look/Look.h"
#include "platform/mci/Mci.h"
#include "settings/SettingsStore.h"
#include "windows/main/Form1.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr size_t FramesPerTick = 44100 / 5;

class RecordingWindow {
public:
    RecordingWindow() {
        const QString settings = m_dir.filePath(QStringLiteral("Tarnwell.ini"));
        {
            QSettings ini(settings, QSettings::IniFormat);
            ini.setValue(QStringLiteral("Echotrap/Rate"), 44100);
            ini.setValue(QStringLiteral("Echotrap/Channels"), 2);
            ini.setValue(QStringLiteral("Echotrap/Resolution"), 16);
        }
        setSettingsFilePath(settings);
        setProgramFolder(QStringLiteral(ECHOTRAP_PROGRAM_FOLDER));
        mci::setAudioBackendFactory(m_server->factory());
        RecorderState = {};
        m_form.Form_Load();
        // The benchmark plays the timer's part.
        m_form.timer().stop();
        m_form.show();
        QApplication::processEvents();
        m_form.PushButton3_Click();
        m_server->capture(44100);
    }
    ~RecordingWindow() {
        m_form.PushButton3_Click();
        mci::mciSendString("close all", nullptr, 0);
        mci::setAudioBackendFactory({});
        setProgramFolder({});
        setSettingsFilePath({});
    }
    RecordingWindow(const RecordingWindow&) = delete;
    RecordingWindow& operator=(const RecordingWindow&) = delete;

    Form1& form() { return m_form; }
    void deliverOneTick() { m_server->capture(FramesPerTick); }
    bool recording() const { return m_server->capturing(); }
    qsizetype boxes() const { return m_dialogs.shown.size(); }

private:
    QTemporaryDir m_dir;
    ScriptedDialogs m_dialogs;
    std::shared_ptr<mci::FakeSoundServer> m_server = std::make_shared<mci::FakeSoundServer>();
    Form1 m_form{{[] { return 0.5; }, [](const QUrl&) {}}};
};

void check(benchmark::State& state, const RecordingWindow& window) {
    if (!window.recording() || window.boxes() > 0)
        state.SkipWithError("the window stopped recording or showed a box");
}

void timerHandler(benchmark::State& state) {
    RecordingWindow window;
    for (auto _ : state) {
        state.PauseTiming();
        window.deliverOneTick();
        state.ResumeTiming();
        window.form().Timer2_Timer();
    }
    check(state, window);
}

void timerHandlerAndRepaint(benchmark::State& state) {
    RecordingWindow window;
    for (auto _ : state) {
        state.PauseTiming();
        window.deliverOneTick();
        state.ResumeTiming();
        window.form().Timer2_Timer();
        QApplication::processEvents();
    }
    check(state, window);
}

BENCHMARK(timerHandler)->Unit(benchmark::kMicrosecond);
BENCHMARK(timerHandlerAndRepaint)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The spool goes to a folder of this run, not the user's cache.
    QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
