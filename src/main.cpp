#include "app/TerminationSignals.h"
#include "windows/main/Form1.h"

#include <QApplication>
#include <cstdio>
#include <optional>
#include <string_view>

namespace {

constexpr std::string_view Usage =
    "Usage: echotrap [--help | --version]\n"
    "Records what reaches the sound server's default input and saves it as WAV files.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Qt's own options, such as -platform, are accepted too.\n";

// Answers --help and --version before any display or sound server is needed, so
// they work from a plain terminal, a script or a package check.
std::optional<int> answerInformationOption(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--version")
            std::fputs("Echotrap " ECHOTRAP_VERSION "\n", stdout);
        else if (option == "--help")
            std::fwrite(Usage.data(), 1, Usage.size(), stdout);
        else
            continue;
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> status = answerInformationOption(argc, argv))
        return *status;
    // Each repaint through shared memory brings a completion event from the X
    // server that wakes two of our threads; the few pixels that change several
    // times a second cost less sent in the request itself.
    const bool ownShmChoice = !qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM");
    if (ownShmChoice)
        qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    // Not passed on to programs started from here, such as the web browser.
    if (ownShmChoice)
        qunsetenv("QT_XCB_NO_MITSHM");
    QApplication::setApplicationName(QStringLiteral("Echotrap"));
    QApplication::setOrganizationName(QStringLiteral("Tarnwell"));
    // Lets Wayland desktops match the window to its desktop entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.Echotrap"));
    Form1 window;
    onTerminationRequests(&window, [&window] { window.endWithoutAsking(); });
    window.Form_Load();
    // Ended while a start-up box was open.
    if (window.ended())
        return 0;
    window.show();
    return QApplication::exec();
}
