#include "app/TerminationSignals.h"
#include "windows/main/Form1.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Echotrap"));
    QApplication::setOrganizationName(QStringLiteral("Tarnwell"));
    // Lets Wayland desktops match the window to its desktop entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.Echotrap"));
    Form1 window;
    closeOnTerminationSignals(&window);
    window.Form_Load();
    window.show();
    return QApplication::exec();
}
