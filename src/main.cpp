#include "SingleInstance.h"
#include "app/TerminationSignals.h"
#include "recorder/RecordCommand.h"
#include "recorder/SplitCommand.h"
#include "windows/main/Form1.h"

#include <QApplication>
#include <QBuffer>
#include <QFontDatabase>
#include <QImageReader>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fontconfig/fontconfig.h>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace {

constexpr std::string_view Usage =
    "Usage: echotrap [-h | --version]\n"
    "       echotrap record [options] FILE\n"
    "       echotrap split [options] IN OUT\n"
    "Records what this computer plays (the monitor of the sound server's default\n"
    "output), or the default input if chosen in Settings, and saves it as a WAV,\n"
    "FLAC, Ogg Vorbis, Opus or MP3 file.\n"
    "\n"
    "The first start records 11025 Hz, mono, 16 bits. About a second after each\n"
    "stop the recording is saved as Record_from_<start>_to_<stop>.wav in the folder\n"
    "of Settings' Filename (your Music folder at first; a bare name there means the\n"
    "folder Echotrap was started in), or it reminds you to save, as chosen in Settings.\n"
    "A recording not saved when Echotrap ended is offered again at the next start,\n"
    "and a line in the window warns when only silence arrives.\n"
    "Settings are kept in ~/.config/Tarnwell/Tarnwell.ini.\n"
    "\n"
    "A second start brings the window already running forward.\n"
    "\n"
    "echotrap record records with no window into FILE until Ctrl-C, or for\n"
    "--duration SECONDS, or --until HH:MM; echotrap record --help lists its options\n"
    "and exit statuses. Recordings that start and end on their own: the window's\n"
    "Schedule button, or [Schedule1] groups in the settings file (man echotrap).\n"
    "echotrap split writes each stretch of sound in a recording into a numbered file\n"
    "of its own; echotrap split --help tells how.\n"
    "\n"
    "  -h, -?, --help  show this text and exit\n"
    "  --version       show the version and exit\n"
    "  --hidden        start out of sight, for the schedules (the tray icon shows the\n"
    "                  window); the autostart entry of the Schedule window uses it\n"
    "\n"
    "Qt's own options, such as -platform, are accepted too.\n"
    "Exits 0, or 2 for an option it does not understand.\n";

// Answers --help and --version before any display or sound server is needed, so
// they work from a plain terminal, a script or a package check.
std::optional<int> answerInformationOption(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--version")
            std::fputs("Echotrap " ECHOTRAP_VERSION "\n", stdout);
        else if (option == "--help" || option == "-h" || option == "-?")
            std::fwrite(Usage.data(), 1, Usage.size(), stdout);
        else
            continue;
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    return std::nullopt;
}

// Start-up work that need not hold up the main thread, done on a thread of its
// own while the main thread connects to the display and builds the window: the
// fonts, the longest step (fontconfig reads its thirty-odd configuration files,
// then Qt lists every font), and loading the image plugin that reads the hand
// cursor. The main thread waits where it needs them (Qt locks its font list and
// its plugins) instead of doing them again.
class StartUpInAdvance {
public:
    StartUpInAdvance() : m_thread([this](std::stop_token stop) { run(stop); }) {}

    // Once QApplication exists. Returns when fontconfig is ready, so that the main
    // thread never reads its configuration a second time alongside.
    void applicationReady() {
        std::unique_lock lock(m_mutex);
        m_applicationReady = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_configured; });
    }
    // Before QApplication may go.
    void finish() {
        m_thread.request_stop();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void run(std::stop_token stop) {
        FcInit();
        std::unique_lock lock(m_mutex);
        m_configured = true;
        m_changed.notify_all();
        if (!m_changed.wait(lock, stop, [this] { return m_applicationReady; }))
            return;
        lock.unlock();
        QFontDatabase::families();
        QBuffer nothing;
        QImageReader(&nothing, "ico").canRead();
    }

    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    bool m_configured = false;
    bool m_applicationReady = false;
    std::jthread m_thread; // last: it starts with everything above in place
};

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "record")
        return runRecordCommand(argc, argv);
    if (argc > 1 && std::string_view(argv[1]) == "split")
        return runSplitCommand(argc, argv);
    if (const std::optional<int> status = answerInformationOption(argc, argv))
        return *status;
    // Each repaint through shared memory brings a completion event from the X
    // server that wakes two of our threads; the few pixels that change several
    // times a second cost less sent in the request itself.
    const bool ownShmChoice = !qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM");
    if (ownShmChoice)
        qputenv("QT_XCB_NO_MITSHM", "1");
    StartUpInAdvance inAdvance;
    QApplication app(argc, argv);
    inAdvance.applicationReady();
    // Qt has taken its own options out of argv; anything left is not understood.
    const bool hidden = argc == 2 && std::string_view(argv[1]) == "--hidden";
    if (argc > 1 && !hidden) {
        std::fprintf(stderr, "echotrap: %s is not understood (echotrap --help tells more)\n",
                     argv[1]);
        inAdvance.finish();
        return 2;
    }
    // Not passed on to programs started from here, such as the web browser.
    if (ownShmChoice)
        qunsetenv("QT_XCB_NO_MITSHM");
    QApplication::setApplicationName(QStringLiteral("Echotrap"));
    QApplication::setOrganizationName(QStringLiteral("Tarnwell"));
    // Lets Wayland desktops match the window to its desktop entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.Echotrap"));
    SingleInstance instance;
    if (!instance.claim()) {
        inAdvance.finish();
        return 0;
    }
    Form1 window;
    // A second start: the window (also one hidden since), or the box it shows,
    // comes forward. Before the window first shows, it is on its way anyway.
    bool shown = false;
    QObject::connect(&instance, &SingleInstance::activated, &window, [&window, &shown] {
        QWidget* front = QApplication::activeModalWidget();
        if (!front && shown)
            front = &window;
        if (!front)
            return;
        front->setWindowState(front->windowState() & ~Qt::WindowMinimized);
        front->show();
        front->raise();
        front->activateWindow();
    });
    onTerminationRequests(&window, [&window] { window.endWithoutAsking(); });
    window.Form_Load();
    inAdvance.finish();
    // Ended while a start-up box was open.
    if (window.ended())
        return 0;
    // Started at login for the schedules: out of sight from the start.
    if (hidden)
        window.runInBackground();
    else
        window.show();
    shown = true;
    return QApplication::exec();
}
