// An empty window and nothing else: the floor for the start-up benchmark.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.resize(536, 390);
    window.show();
    return QApplication::exec();
}
