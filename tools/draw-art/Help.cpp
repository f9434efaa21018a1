#include "Art.h"
#include "Kit.h"

#include <QPainterPath>

using namespace kit;

namespace {

// Every picture has the proportions of the help window's viewport, so it fills it.
constexpr int Width = 600;
constexpr int Height = 496;

const QColor buttonText{0x1f, 0x2d, 0x4d};
const QColor buttonEdge{0xa9, 0xb3, 0xc2};
const QColor frameTitle{0x1f, 0x3b, 0x73};

QImage canvas() {
    QImage image(Width, Height, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

void beginPainting(QPainter& p, QImage& image) {
    p.begin(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
}

// A push button as Echotrap's skin draws it.
void pushButton(QPainter& p, const QRectF& box, const QString& caption, bool enabled = true) {
    p.save();
    QLinearGradient g(box.topLeft(), box.bottomLeft());
    g.setColorAt(0, QColor(0xfd, 0xfd, 0xfe));
    g.setColorAt(1, QColor(0xe6, 0xea, 0xf0));
    p.setBrush(g);
    p.setPen(QPen(enabled ? buttonEdge : QColor(0xc4, 0xca, 0xd3), 1));
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.restore();
    text(p, box, caption, 13, true, enabled ? buttonText : QColor(0x98, 0xa1, 0xae),
         Qt::AlignCenter);
}

void groupFrame(QPainter& p, const QRectF& box, const QString& title) {
    p.save();
    p.setPen(QPen(QColor(0xb7, 0xc0, 0xcd), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    const qreal w = textWidth(title, 11.5, true) + 6;
    p.fillRect(QRectF(box.left() + 7, box.top() - 7, w, 14), colour::window);
    p.restore();
    text(p, QRectF(box.left() + 10, box.top() - 8, w, 16), title, 11.5, true, frameTitle);
}

void option(QPainter& p, const QPointF& at, const QString& caption, bool checked) {
    p.save();
    p.setPen(QPen(checked ? colour::accent : QColor(0x7d, 0x8c, 0xa3), 1.2));
    p.setBrush(Qt::white);
    p.drawEllipse(at + QPointF(6, 0), 6, 6);
    if (checked) {
        p.setPen(Qt::NoPen);
        p.setBrush(colour::accent);
        p.drawEllipse(at + QPointF(6, 0), 3, 3);
    }
    p.restore();
    text(p, QRectF(at.x() + 17, at.y() - 9, 220, 18), caption, 12, true);
}

// What the main window shows at a moment of its use.
struct MainState {
    QString startCaption = QStringLiteral("Start Recording");
    QString lengthLine = QStringLiteral("Length recording  0 s ( 0 bytes)");
    QString status = QStringLiteral("Stopped");
    qreal level = 0;
    bool takeHeld = false;
};

struct MainControls {
    QRectF help, statistics, slider, start, play, reset, save, settings, status, source, meter;
};

MainControls mainWindow(QPainter& p, const QRectF& frame, const MainState& state) {
    const QRectF area = window(p, frame, "Echotrap");
    MainControls c;
    const qreal x = area.left() + 10;
    const qreal w = area.width() - 20;
    qreal y = area.top() + 8;
    c.help = QRectF(x, y, w, 24);
    pushButton(p, c.help, "Help");
    y += 36;
    c.statistics = QRectF(x, y, w, 96);
    groupFrame(p, c.statistics, "Statistics");
    const QStringList lines{state.lengthLine, "Mono -  16 bits -  11025 samples per second", "",
                            "Programmed recording (automatic save)"};
    for (int i = 0; i < lines.size(); ++i)
        text(p, QRectF(x + 12, y + 10 + i * 16, w - 24, 16), lines[i], 11.5, true);
    y += 108;
    const QRectF sliderFrame(x, y, w, 46);
    groupFrame(p, sliderFrame, "Starting position for play (in milliseconds)");
    c.slider = QRectF(x + 8, y + 14, w - 90, 22);
    slider(p, c.slider, 0);
    text(p, QRectF(c.slider.right() + 4, y + 14, 70, 22), "0.000 s", 11.5, true, colour::text,
         Qt::AlignRight | Qt::AlignVCenter);
    y += 56;
    c.start = QRectF(x, y, w, 26);
    pushButton(p, c.start, state.startCaption);
    y += 32;
    const qreal half = (w - 8) / 2;
    c.play = QRectF(x, y, half, 26);
    c.reset = QRectF(x + half + 8, y, half, 26);
    pushButton(p, c.play, "Play", state.takeHeld);
    pushButton(p, c.reset, "Reset");
    y += 32;
    c.save = QRectF(x, y, half, 26);
    c.settings = QRectF(x + half + 8, y, half, 26);
    pushButton(p, c.save, "Save", state.takeHeld);
    pushButton(p, c.settings, "Settings");
    y += 34;
    c.status = QRectF(x, y, w, 18);
    p.save();
    p.setPen(QPen(QColor(0x55, 0x55, 0x55), 1));
    p.setBrush(Qt::white);
    p.drawRect(c.status.adjusted(0.5, 0.5, -0.5, -0.5));
    p.restore();
    text(p, c.status, state.status, 11.5, true, colour::text, Qt::AlignCenter);
    y += 22;
    c.source = QRectF(x, y, w, 18);
    text(p, c.source, "Source: Monitor of Built-in Audio Analog Stereo", 11.5, true, colour::text,
         Qt::AlignCenter);
    y += 22;
    c.meter = QRectF(x, y, w * 0.75, 12);
    p.fillRect(c.meter, QColor(0xe4, 0xe2, 0xdf));
    if (state.level > 0) {
        QLinearGradient g(c.meter.topLeft(), c.meter.topRight());
        g.setColorAt(0, colour::good);
        g.setColorAt(0.8, QColor(0xe5, 0xa5, 0x0a));
        g.setColorAt(1, colour::bad);
        p.fillRect(
            QRectF(c.meter.left(), c.meter.top(), c.meter.width() * state.level, c.meter.height()),
            g);
    }
    return c;
}

// A modal box of the program: its text, OK and, for a saved file, Open Folder.
QRectF savedBox(QPainter& p, const QRectF& frame, QRectF* openFolder) {
    const QRectF area = window(p, frame, "Echotrap");
    text(p, QRectF(area.left() + 16, area.top() + 12, area.width() - 32, 20),
         "Recording has been saved", 12.5, true);
    text(p, QRectF(area.left() + 16, area.top() + 32, area.width() - 32, 20),
         "Filename: Record_from_01-05-2024_14.07.09_to_\u2026.wav", 12, false);
    const QRectF ok(area.right() - 96, area.bottom() - 36, 82, 26);
    *openFolder = QRectF(ok.left() - 124, ok.top(), 116, 26);
    pushButton(p, *openFolder, "Open Folder");
    pushButton(p, ok, "OK");
    return area;
}

QImage step1() {
    QImage image = canvas();
    QPainter p;
    beginPainting(p, image);
    const qreal top = stepBand(p, Width, 1, "Start recording",
                               "Click Start Recording. There is nothing to set up first.");
    desktop(p, QRectF(0, top, Width, Height - top));
    const MainControls c = mainWindow(p, QRectF(16, top + 14, 372, Height - top - 28), {});

    ring(p, c.start);
    const QPointF one(c.start.right() + 30, c.start.center().y());
    marker(p, one, 1);
    arrow(p, one + QPointF(-13, 0), QPointF(c.start.right() + 6, c.start.center().y()), 0);
    ring(p, c.source);
    const QPointF two(c.source.right() + 30, c.source.center().y());
    marker(p, two, 2);
    arrow(p, two + QPointF(-13, 0), QPointF(c.source.right() + 6, c.source.center().y()), 0);
    note(p, QRectF(432, top + 24, 156, 150),
         "Out of the box Echotrap records what this computer plays: the monitor of the "
         "output you listen to.");
    note(p, QRectF(432, c.play.top() - 10, 156, 100),
         "The source line names what is recorded; choose another in Settings (step 5).");
    return image;
}

QImage step2() {
    QImage image = canvas();
    QPainter p;
    beginPainting(p, image);
    const qreal top = stepBand(p, Width, 2, "Play something",
                               "Music, a video, a call: whatever this computer plays.");
    desktop(p, QRectF(0, top, Width, Height - top));
    MainState state;
    state.startCaption = "Stop Recording";
    state.lengthLine = "Length recording  12.4 s ( 273 420 bytes)";
    state.status = "Recording";
    state.level = 0.62;
    const MainControls c = mainWindow(p, QRectF(16, top + 14, 372, Height - top - 28), state);

    // A player of any kind, playing.
    const QRectF player = window(p, QRectF(404, top + 24, 184, 150), "Player");
    const QRectF disc(player.center().x() - 26, player.top() + 14, 52, 52);
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(colour::accent);
    p.drawEllipse(disc);
    p.setBrush(Qt::white);
    QPainterPath pause;
    pause.addRect(disc.center().x() - 9, disc.center().y() - 11, 6, 22);
    pause.addRect(disc.center().x() + 3, disc.center().y() - 11, 6, 22);
    p.drawPath(pause);
    p.restore();
    slider(p, QRectF(player.left() + 10, disc.bottom() + 10, player.width() - 20, 20), 0.35);
    speakerIcon(p, QRectF(player.right() - 30, player.bottom() - 26, 18, 18), colour::text, false);

    ring(p, c.meter.adjusted(-2, -2, 2, 2));
    const QPointF one(c.meter.right() + 28, c.meter.center().y());
    marker(p, one, 1);
    label(p, one + QPointF(18, 0), "The meter moves");
    ring(p, c.statistics.adjusted(4, 8, -4, -72));
    note(p, QRectF(404, top + 196, 184, 112),
         "If only silence arrives, a line under the meter says so: check that the sound is "
         "not muted.");
    return image;
}

QImage step3() {
    QImage image = canvas();
    QPainter p;
    beginPainting(p, image);
    const qreal top =
        stepBand(p, Width, 3, "Stop", "Click Stop Recording; a second later the file is saved.");
    desktop(p, QRectF(0, top, Width, Height - top));
    MainState state;
    state.startCaption = "Stop Recording";
    state.lengthLine = "Length recording  95.2 s ( 2 099 160 bytes)";
    state.status = "Recording";
    state.level = 0.4;
    const MainControls c = mainWindow(p, QRectF(16, top + 14, 372, Height - top - 28), state);
    ring(p, c.start);
    marker(p, QPointF(c.start.left() + 4, c.start.top() - 4), 1);

    QRectF openFolder;
    savedBox(p, QRectF(176, top + 40, 412, 124), &openFolder);
    marker(p, QPointF(176 + 4, top + 40 + 4), 2);
    note(p, QRectF(404, c.start.top() - 20, 184, 112),
         "Then Play listens from the slider's position; while it plays, the button reads "
         "Stop playing.",
         12);
    note(p, QRectF(404, c.start.top() + 104, 184, 64),
         "Reset discards the recording and readies the next.", 12);
    return image;
}

void fileIcon(QPainter& p, const QRectF& box) {
    p.save();
    QPainterPath page;
    page.moveTo(box.left(), box.top());
    page.lineTo(box.right() - 7, box.top());
    page.lineTo(box.right(), box.top() + 7);
    page.lineTo(box.right(), box.bottom());
    page.lineTo(box.left(), box.bottom());
    page.closeSubpath();
    p.setPen(QPen(colour::dimText, 1));
    p.setBrush(Qt::white);
    p.drawPath(page);
    p.setPen(QPen(colour::accent, 1.6, Qt::SolidLine, Qt::RoundCap));
    const qreal y = box.center().y() + 3;
    for (int i = 0; i < 5; ++i) {
        const qreal h = (i % 2 == 0 ? 4 : 8);
        const qreal x = box.left() + 4 + i * 3;
        p.drawLine(QPointF(x, y - h / 2), QPointF(x, y + h / 2));
    }
    p.restore();
}

QImage step4() {
    QImage image = canvas();
    QPainter p;
    beginPainting(p, image);
    const qreal top = stepBand(p, Width, 4, "Where the file is",
                               "In the folder Echotrap started in: your Music folder.");
    desktop(p, QRectF(0, top, Width, Height - top));

    QRectF openFolder;
    savedBox(p, QRectF(16, top + 16, 412, 124), &openFolder);
    ring(p, openFolder);
    marker(p, QPointF(openFolder.left() - 4, openFolder.top() - 4), 1);
    label(p, QPointF(openFolder.left() - 4, openFolder.bottom() + 22),
          "Its tooltip names the folder");

    const QRectF files = window(p, QRectF(16, top + 180, 400, 200), "Music");
    const QStringList names{"Record_from_01-05-2024_14.07.09_to_01-05-2024_14.08.44.wav",
                            "Record_from_01-05-2024_15.30.02_to_01-05-2024_15.41.17.wav",
                            "Recovered_from_01-04-2024_09.12.40.wav"};
    for (int i = 0; i < names.size(); ++i) {
        const QRectF row(files.left() + 8, files.top() + 10 + i * 34, files.width() - 16, 30);
        if (i == 0) {
            p.save();
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xd5, 0xe1, 0xf4));
            p.drawRoundedRect(row, 5, 5);
            p.restore();
        }
        fileIcon(p, QRectF(row.left() + 6, row.top() + 4, 18, 22));
        text(p, row.adjusted(32, 0, 0, 0), names[i], 11, i == 0);
    }
    marker(p, QPointF(files.right() - 8, files.top() - 28), 2);

    note(p, QRectF(436, top + 16, 150, 150),
         "After Save into another folder, later automatic saves go there too, until the next "
         "start.",
         12);
    note(p, QRectF(436, top + 186, 150, 120),
         "A take not saved when Echotrap ended is offered at the next start.", 12);
    text(p, QRectF(16, Height - 44, Width - 32, 36),
         "Save (or Ctrl+S) chooses the name, the folder and the type: WAV, FLAC, Ogg, Opus or "
         "MP3.",
         12.5, false, colour::text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap);
    return image;
}

QImage step5() {
    QImage image = canvas();
    QPainter p;
    beginPainting(p, image);
    const qreal top = stepBand(p, Width, 5, "Choose what is recorded and how",
                               "Settings: source, format and saving, used from then on.");
    desktop(p, QRectF(0, top, Width, Height - top));
    const QRectF area = window(p, QRectF(16, top + 14, 568, 344), "Settings");
    const qreal x = area.left() + 10;
    const qreal y = area.top() + 16;

    const QRectF rates(x, y, 116, 170);
    groupFrame(p, rates, "Sample rate (Hz)");
    const QStringList rateNames{"44100", "22050", "11025", "8000", "6000", "48000"};
    for (int i = 0; i < rateNames.size(); ++i)
        option(p, QPointF(x + 12, y + 22 + i * 24), rateNames[i], i == 2);
    const QRectF channels(x + 126, y, 112, 70);
    groupFrame(p, channels, "Channels");
    option(p, QPointF(channels.left() + 12, y + 22), "Stereo", false);
    option(p, QPointF(channels.left() + 12, y + 46), "Mono", true);
    const QRectF bits(x + 126, y + 82, 112, 70);
    groupFrame(p, bits, "Resolution");
    option(p, QPointF(bits.left() + 12, bits.top() + 22), "8 bits", false);
    option(p, QPointF(bits.left() + 12, bits.top() + 46), "16 bits", true);
    const QRectF saving(x + 248, y, area.right() - 10 - (x + 248), 70);
    groupFrame(p, saving, "Saving file");
    option(p, QPointF(saving.left() + 12, y + 22), "Manual", false);
    option(p, QPointF(saving.left() + 12, y + 46), "Automatic", true);
    const QRectF type(saving.left() + 120, y + 34, 150, 26);
    dropdown(p, type, "WAV");
    const QRectF close(x, y + 180, area.width() - 20, 26);
    pushButton(p, close, "Close");
    const QRectF source(x, y + 224, area.width() - 20, 40);
    groupFrame(p, source, "What is recorded");
    option(p, QPointF(source.left() + 12, source.top() + 20), "What this computer plays", true);
    option(p, QPointF(source.left() + 280, source.top() + 20), "Default input", false);

    ring(p, source.adjusted(-3, -10, 3, 3));
    marker(p, QPointF(source.right() - 4, source.top() - 10), 1);
    ring(p, QRectF(rates.left() - 3, rates.top() - 10, bits.right() - rates.left() + 6,
                   rates.height() + 13));
    marker(p, QPointF(bits.right() - 2, rates.top() - 10), 2);
    ring(p, QRectF(saving.left() - 3, saving.top() + 10, saving.width() + 6, 58));
    marker(p, QPointF(saving.right() - 4, saving.top() + 10), 3);

    note(p, QRectF(saving.left(), saving.bottom() + 12, saving.width(), 80),
         "1 Default input records a microphone or line-in instead.  2 The first start records "
         "11025 Hz, mono, 16 bits.  3 Automatic saves a second after the stop.",
         12);
    text(p, QRectF(16, area.bottom() + 10, Width - 32, 40),
         "The main window shows the choice as soon as Settings closes.", 12.5, false, colour::text,
         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap);
    return image;
}

} // namespace

QList<QImage> drawHelpPictures() {
    return {step1(), step2(), step3(), step4(), step5()};
}
