// Copied into an installed tree beside the program: reports the folder the look code
// takes as the program's own and whether the skin and the hand cursor load from it.
#include "look/Look.h"

#include <QApplication>
#include <QFile>
#include <QTextStream>
#include <QWidget>
#include <exception>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTextStream out(stdout);
    try {
        QWidget window;
        ApplySkin(&window);
        const QString cursorPath = programFolder() + QStringLiteral("/HAND-M.CUR");
        const bool hand =
            QFile::exists(cursorPath) && !loadCursorFile(cursorPath).pixmap().isNull();
        out << "folder=" << programFolder() << '\n'
            << "skin=" << (window.styleSheet().isEmpty() ? "no" : "yes") << '\n'
            << "hand=" << (hand ? "yes" : "no") << '\n';
    } catch (const std::exception& failure) {
        out << "error=" << failure.what() << '\n';
        return 1;
    }
    return 0;
}
