// An empty window and nothing else: the floor for the start-up benchmark. With
// --text it shows one line of text too, so the fonts are set up as in any window
// that shows text (the font configuration is then most of its start-up). With
// --meter it repaints what the main window repaints while it records: a few lines
// of statistics five times a second and a two-bar level meter ten times a second,
// the floor for the cost of recording with the window shown.
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <cstring>

namespace {

class Bars : public QWidget {
public:
    using QWidget::QWidget;
    void setLevel(double level) {
        m_level = level;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        const int half = height() / 2;
        const int length = int(m_level * width());
        painter.fillRect(0, 1, length, half - 2, Qt::green);
        painter.fillRect(0, half + 1, length, half - 2, Qt::green);
    }

private:
    double m_level = 0;
};

} // namespace

int main(int argc, char** argv) {
    const bool text = argc > 1 && std::strcmp(argv[1], "--text") == 0;
    const bool meter = argc > 1 && std::strcmp(argv[1], "--meter") == 0;
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.resize(536, 446);
    if (text)
        new QLabel(QStringLiteral("Statistics"), &window);
    QTimer statistics;
    QTimer levels;
    if (meter) {
        auto* label = new QLabel(&window);
        label->setGeometry(20, 20, 496, 160);
        auto* bars = new Bars(&window);
        bars->setGeometry(20, 200, 496, 24);
        int ticks = 0;
        QObject::connect(&statistics, &QTimer::timeout, label, [label, &ticks] {
            ++ticks;
            label->setText(QStringLiteral("Recording\nTime: %1 s\nSize: %2 bytes\n"
                                          "Stereo -  16 bits -  44100\nDropouts: 0")
                               .arg(ticks / 5)
                               .arg(qint64(ticks) * 35280));
        });
        QObject::connect(&levels, &QTimer::timeout, bars, [bars, phase = 0.0]() mutable {
            phase += 0.7;
            bars->setLevel(0.5 + 0.4 * std::sin(phase));
        });
        statistics.start(200);
        levels.start(100);
    }
    window.show();
    return QApplication::exec();
}
