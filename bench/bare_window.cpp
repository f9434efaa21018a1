// An empty window and nothing else: the floor for the start-up benchmark. With
// --text it shows one line of text too, so the fonts are set up as in any window
// that shows text (the font configuration is then most of its start-up).
#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstring>

int main(int argc, char** argv) {
    const bool text = argc > 1 && std::strcmp(argv[1], "--text") == 0;
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.resize(536, 446);
    if (text)
        new QLabel(QStringLiteral("Statistics"), &window);
    window.show();
    return QApplication::exec();
}
