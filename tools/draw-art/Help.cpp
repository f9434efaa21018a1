/*
 * Draws the five help pictures, one per help step, each on a white canvas with the viewport's
 * proportions: the step's heading band on top, a desktop below it, and mock windows painted with
 * the kit helpers. Those windows are the main window, the saved-file box, a file list, settings
 * and the schedule. mainWindow lays its controls out top to bottom with a running y and returns
 * their rectangles, so each step can put rings, numbered markers, arrows and notes beside the
 * right control. Each stepN reads its title, detail and notes through words(N) by fixed index, so
 * the help step list needs at least five entries, each with as many notes as its picture uses.
 */
#include "Art.h"
#include "Kit.h"
#include "windows/help/HelpSteps.h"

#include <QPainterPath>

using namespace kit;

namespace {

// Every picture has the proportions of the help window's viewport, so it fills it.
constexpr int Width = 600;
constexpr int Height = 496;

const QColor buttonText{0x1f, 0x2d, 0x4d};
const QColor buttonEdge{0xa9, 0xb3, 0xc2};
const QColor frameTitle{0x1f, 0x3b, 0x73};

// RGB32 has no alpha, so every picture is opaque and starts fully white.
QImage canvas() {
    QImage image(Width, Height, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

// The painter is begun here rather than constructed on the image, so each step owns it and it ends
// when the painter goes out of scope.
void beginPainting(QPainter& p, QImage& image) {
    p.begin(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
}

// A push button as Echotrap's skin draws it.
void pushButton(QPainter& p, const QRectF& box, const QString& caption, bool enabled = true) {
    // save/restore keeps the gradient brush and edge pen from leaking into the caption drawn by
    // text() afterwards.
    p.save();
    QLinearGradient g(box.topLeft(), box.bottomLeft());
    g.setColorAt(0, QColor(0xfd, 0xfd, 0xfe));
    g.setColorAt(1, QColor(0xe6, 0xea, 0xf0));
    p.setBrush(g);
    p.setPen(QPen(enabled ? buttonEdge : QColor(0xc4, 0xca, 0xd3), 1));
    // The half-pixel inset puts the 1-pixel edge on whole pixels, so it stays sharp under
    // antialiasing; the other outlines here do the same.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.restore();
    text(p, box, caption, 13, true, enabled ? buttonText : QColor(0x98, 0xa1, 0xae),
         Qt::AlignCenter);
}

// The title sits on the top edge: a strip in the window colour, starting 7 px in and as wide as
// the title plus 6, is filled over the border so the line seems to break behind the words.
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

// A radio option: at is the left middle of a 12 px circle, with a filled dot when checked and the
// caption starting 17 px to the right.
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
    // The defaults describe an idle window with no take, so step1 can pass {}.
    QString startCaption = QStringLiteral("Start Recording");
    QString lengthLine = QStringLiteral("Length recording  0 s ( 0 bytes)");
    QString status = QStringLiteral("Stopped");
    qreal level = 0;
    // Enables Play and Save; with false they are drawn greyed.
    bool takeHeld = false;
    bool clipped = false;
    QString schedule = QStringLiteral("Next scheduled recording: Sun 2024-01-07 20:00:00");
};

// Rectangles of the drawn controls, returned by mainWindow so the steps can point at them.
struct MainControls {
    QRectF help, statistics, slider, start, play, reset, save, settings, status, source, meter,
        schedule, scheduleButton;
};

// The level meter as the window draws it: two bars on a scale of dBFS with its marks.
void levelMeter(QPainter& p, const QRectF& box, qreal level, bool clipped) {
    // Only the top 12 px hold the bars; the rest of the box, below them, takes the scale names.
    const QRectF bars(box.left(), box.top(), box.width(), 12);
    p.fillRect(bars, Qt::white);
    p.save();
    p.setPen(QPen(QColor(0xa0, 0xa0, 0xa0), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(bars.adjusted(0.5, 0.5, -0.5, -0.5));
    p.restore();
    // Maps a level in dBFS linearly from -60 at the inner left edge to 0 at the inner right. For
    // bars 202 wide, -20 dB lands 1 + 40/60 * 200, about 134 px, from the left.
    const auto at = [&](qreal db) { return bars.left() + 1 + (db + 60) / 60 * (bars.width() - 2); };
    for (int c = 0; c < 2; ++c) {
        // Two 4.5 px rows, one per channel, 5.5 px apart.
        const QRectF row(bars.left() + 1, bars.top() + 1 + c * 5.5, 0, 4.5);
        if (level > 0) {
            // The second channel is drawn at 92% of the first so the two rows differ. A dark 2 px
            // peak tick sits 6% of the width past the bar's end; at level 0.62 its right edge is
            // at 0.68 of the inner width.
            const qreal l = level * (c == 0 ? 1.0 : 0.92);
            p.fillRect(QRectF(row.left(), row.top(), (bars.width() - 2) * l, row.height()),
                       colour::accent);
            p.fillRect(QRectF(row.left() + (bars.width() - 2) * (l + 0.06) - 2, row.top(), 2,
                              row.height()),
                       colour::text);
        }
        // Clipping shows as a red block at the right end of each row, whatever the level.
        if (clipped)
            p.fillRect(QRectF(bars.right() - 5, row.top(), 4, row.height()), Qt::red);
    }
    // Grey ticks on the bars at the three named inner marks.
    for (const qreal db : {-40.0, -20.0, -6.0})
        p.fillRect(QRectF(at(db), bars.top() + 1, 1, bars.height() - 2), QColor(0xa0, 0xa0, 0xa0));
    // U+2212 is the typographic minus sign, used in front of the scale numbers.
    const QChar minus(0x2212);
    // Each name takes a 40 px box centred on its mark. The ends are aligned left at -60 and right
    // at 0, so those names stay inside the bar's width.
    const auto name = [&](qreal db, int align, const QString& s) {
        QRectF r(at(db) - 20, bars.bottom() + 1, 40, 10);
        if (align & Qt::AlignLeft)
            r.moveLeft(at(db));
        if (align & Qt::AlignRight)
            r.moveRight(at(db));
        text(p, r, s, 8.5, false, colour::text, align | Qt::AlignTop);
    };
    name(-60, Qt::AlignLeft, minus + QStringLiteral("60 dBFS"));
    for (const int db : {40, 20, 6})
        name(-db, Qt::AlignHCenter, minus + QString::number(db));
    name(0, Qt::AlignRight, QStringLiteral("0"));
}

// Each y step is the control's height plus its gap below; for Help that is 22 + 10 = 32. The
// window's title comes from window(), which also returns the content area the controls are placed
// in.
MainControls mainWindow(QPainter& p, const QRectF& frame, const MainState& state) {
    const QRectF area = window(p, frame, "Echotrap");
    MainControls c;
    const qreal x = area.left() + 10;
    const qreal w = area.width() - 20;
    qreal y = area.top() + 8;
    c.help = QRectF(x, y, w, 22);
    pushButton(p, c.help, "Help");
    y += 32;
    c.statistics = QRectF(x, y, w, 64);
    groupFrame(p, c.statistics, "Statistics");
    // Only the first line comes from the state; the format and save lines are the same in every
    // picture.
    const QStringList lines{state.lengthLine, "Mono -  16 bits -  11025 samples per second",
                            "Programmed recording (automatic save)"};
    for (int i = 0; i < lines.size(); ++i)
        text(p, QRectF(x + 12, y + 8 + i * 16, w - 24, 16), lines[i], 11.5, true);
    y += 72;
    const QRectF sliderFrame(x, y, w, 42);
    groupFrame(p, sliderFrame, "Starting position for play (in milliseconds)");
    c.slider = QRectF(x + 8, y + 12, w - 90, 22);
    slider(p, c.slider, 0);
    text(p, QRectF(c.slider.right() + 4, y + 12, 70, 22), "0.000 s", 11.5, true, colour::text,
         Qt::AlignRight | Qt::AlignVCenter);
    y += 50;
    c.start = QRectF(x, y, w, 24);
    pushButton(p, c.start, state.startCaption);
    y += 29;
    // Two buttons per row with an 8 px gap between them.
    const qreal half = (w - 8) / 2;
    c.play = QRectF(x, y, half, 24);
    c.reset = QRectF(x + half + 8, y, half, 24);
    pushButton(p, c.play, "Play", state.takeHeld);
    pushButton(p, c.reset, "Reset");
    y += 29;
    c.save = QRectF(x, y, half, 24);
    c.settings = QRectF(x + half + 8, y, half, 24);
    pushButton(p, c.save, "Save", state.takeHeld);
    pushButton(p, c.settings, "Settings");
    y += 30;
    c.status = QRectF(x, y, w, 17);
    p.save();
    p.setPen(QPen(QColor(0x55, 0x55, 0x55), 1));
    p.setBrush(Qt::white);
    p.drawRect(c.status.adjusted(0.5, 0.5, -0.5, -0.5));
    p.restore();
    text(p, c.status, state.status, 11.5, true, colour::text, Qt::AlignCenter);
    y += 19;
    c.source = QRectF(x, y, w, 17);
    text(p, c.source, "Source: Monitor of Built-in Audio Analog Stereo", 11.5, true, colour::text,
         Qt::AlignCenter);
    y += 20;
    c.meter = QRectF(x, y, w * 0.75, 23);
    levelMeter(p, c.meter, state.level, state.clipped);
    y += 27;
    // The schedule text gets the row's width less 90 px, and the 84 px Schedule button sits at the
    // right end.
    c.scheduleButton = QRectF(x + w - 84, y, 84, 24);
    c.schedule = QRectF(x, y - 2, w - 90, 26);
    text(p, c.schedule, state.schedule + "\nRecords with the window closed if kept in the tray", 9,
         false, colour::text, Qt::AlignLeft | Qt::AlignVCenter);
    pushButton(p, c.scheduleButton, "Schedule");
    return c;
}

// A modal box of the program: its text, OK and, for a saved file, Open Folder.
QRectF savedBox(QPainter& p, const QRectF& frame, QRectF* openFolder) {
    // The Open Folder rectangle is written through openFolder, which must not be null. It ends 8
    // px left of OK (-124 + 116). The returned value is the content area.
    const QRectF area = window(p, frame, "Echotrap");
    text(p, QRectF(area.left() + 16, area.top() + 12, area.width() - 32, 20),
         "Recording has been saved", 12.5, true);
    text(p, QRectF(area.left() + 16, area.top() + 32, area.width() - 32, 20),
         "Filename: /home/you/Music/Record_from_01-05-2024_14.07.09_\u2026.wav", 12, false);
    const QRectF ok(area.right() - 96, area.bottom() - 36, 82, 26);
    *openFolder = QRectF(ok.left() - 124, ok.top(), 116, 26);
    pushButton(p, *openFolder, "Open Folder");
    pushButton(p, ok, "OK");
    return area;
}

// step is 1-based: step 1 reads the first help step.
const HelpStep& words(int step) {
    return helpSteps().at(size_t(step - 1));
}

// Draws the step's heading band; each step uses the returned value as the top of its desktop area.
qreal band(QPainter& p, int step) {
    return stepBand(p, Width, step, words(step).title, words(step).detail);
}

// Numbers the three things to do first: Start, the source line and the Schedule button. Each
// marker sits 30 px right of its control, with an arrow from the marker's left side to 6 px past
// the control.
QImage step1() {
    QImage image = canvas();
    QPainter p;
    beginPainting(p, image);
    const QStringList& notes = words(1).notes;
    const qreal top = band(p, 1);
    desktop(p, QRectF(0, top, Width, Height - top));
    const MainControls c = mainWindow(p, QRectF(16, top + 8, 372, Height - top - 14), {});

    ring(p, c.start);
    const QPointF one(c.start.right() + 30, c.start.center().y());
    marker(p, one, 1);
    arrow(p, one + QPointF(-13, 0), QPointF(c.start.right() + 6, c.start.center().y()), 0);
    ring(p, c.source);
    const QPointF two(c.source.right() + 30, c.source.center().y());
    marker(p, two, 2);
    arrow(p, two + QPointF(-13, 0), QPointF(c.source.right() + 6, c.source.center().y()), 0);
    // The Schedule button is grown 2 px each way so the ring clears its rounded edge.
    ring(p, c.scheduleButton.adjusted(-2, -2, 2, 2));
    const QPointF three(c.scheduleButton.right() + 30, c.scheduleButton.center().y());
    marker(p, three, 3);
    arrow(p, three + QPointF(-13, 0),
          QPointF(c.scheduleButton.right() + 6, c.scheduleButton.center().y()), 0);
    // Notes stack in the right column in the order of the markers they explain.
    note(p, QRectF(432, top + 16, 156, 118), notes[0], 12);
    note(p, QRectF(432, top + 150, 156, 112), notes[1], 12);
    note(p, QRectF(432, top + 278, 156, 112), notes[2], 12);
    return image;
}

// Shows a take being made while another program plays: the Stop caption, a level with clipping,
// and a growing length.
QImage step2() {
    QImage image = canvas();
    QPainter p;
    beginPainting(p, image);
    const QStringList& notes = words(2).notes;
    const qreal top = band(p, 2);
    desktop(p, QRectF(0, top, Width, Height - top));
    MainState state;
    state.startCaption = "Stop Recording";
    state.lengthLine = "Length recording  12.4 s ( 273 420 bytes)";
    state.status = "Recording";
    state.level = 0.62;
    state.clipped = true;
    const MainControls c = mainWindow(p, QRectF(16, top + 8, 372, Height - top - 14), state);

    // A player of any kind, playing.
    const QRectF player = window(p, QRectF(404, top + 16, 184, 140), "Player");
    const QRectF disc(player.center().x() - 24, player.top() + 10, 48, 48);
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
    slider(p, QRectF(player.left() + 10, disc.bottom() + 8, player.width() - 20, 20), 0.35);
    speakerIcon(p, QRectF(player.right() - 30, player.bottom() - 24, 18, 18), colour::text, false);

    ring(p, c.meter.adjusted(-3, -3, 3, 3));
    const QPointF one(c.meter.right() + 24, c.meter.top() + 6);
    marker(p, one, 1);
    label(p, QPointF(c.play.left(), c.play.center().y()), notes[0]);
    // The inset ring keeps only the first statistics line: y + 7 to y + 25 of the 64 px frame,
    // which holds the length line drawn at y + 8, 16 tall.
    ring(p, c.statistics.adjusted(4, 7, -4, -39));
    note(p, QRectF(404, top + 176, 184, 104), notes[1], 12);
    note(p, QRectF(404, top + 296, 184, 104), notes[2], 12);
    return image;
}

// The saved-file box is drawn over the main window, so the picture shows Stop leading to that box.
QImage step3() {
    QImage image = canvas();
    QPainter p;
    beginPainting(p, image);
    const QStringList& notes = words(3).notes;
    const qreal top = band(p, 3);
    desktop(p, QRectF(0, top, Width, Height - top));
    MainState state;
    state.startCaption = "Stop Recording";
    state.lengthLine = "Length recording  95.2 s ( 2 099 160 bytes)";
    state.status = "Recording";
    state.level = 0.4;
    const MainControls c = mainWindow(p, QRectF(16, top + 8, 372, Height - top - 14), state);
    ring(p, c.start);
    marker(p, QPointF(c.start.left() + 4, c.start.top() - 4), 1);

    QRectF openFolder;
    savedBox(p, QRectF(176, top + 40, 412, 124), &openFolder);
    // Marker 2 goes on the saved box's top left corner, from the same numbers as its frame.
    marker(p, QPointF(176 + 4, top + 40 + 4), 2);
    note(p, QRectF(404, c.start.top() - 20, 184, 112), notes[0], 12);
    note(p, QRectF(404, c.start.top() + 104, 184, 64), notes[1], 12);
    return image;
}

// A page with its top right corner cut 7 px, holding five short bars of 4 and 8 px, 3 px apart, as
// a sound wave.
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

// Shows Open Folder leading to a file list where the newest recording is highlighted and in bold.
QImage step4() {
    QImage image = canvas();
    QPainter p;
    beginPainting(p, image);
    const QStringList& notes = words(4).notes;
    const qreal top = band(p, 4);
    desktop(p, QRectF(0, top, Width, Height - top));

    QRectF openFolder;
    savedBox(p, QRectF(16, top + 16, 412, 124), &openFolder);
    ring(p, openFolder);
    marker(p, QPointF(openFolder.left() - 4, openFolder.top() - 4), 1);
    label(p, QPointF(openFolder.left() - 4, openFolder.bottom() + 22), notes[0]);

    const QRectF files = window(p, QRectF(16, top + 180, 400, 200), "Music");
    const QStringList names{"Record_from_01-05-2024_14.07.09_to_01-05-2024_14.08.44.wav",
                            "Record_from_01-05-2024_15.30.02_to_01-05-2024_15.41.17.wav",
                            "Recovered_from_01-04-2024_09.12.40.wav"};
    for (int i = 0; i < names.size(); ++i) {
        // Rows are 30 px tall on a 34 px pitch; the icon is placed 6 px in and the name starts 32
        // px in.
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

    note(p, QRectF(436, top + 16, 150, 150), notes[1], 12);
    note(p, QRectF(436, top + 186, 150, 120), notes[2], 12);
    // The fourth note is a wrapped line at the foot of the picture, not a boxed note.
    text(p, QRectF(16, Height - 44, Width - 32, 36), notes[3], 12.5, false, colour::text,
         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap);
    return image;
}

// The schedule window in front, its main choices filled in.
QRectF scheduleWindow(QPainter& p, const QRectF& frame) {
    const QRectF area = window(p, frame, "Schedule");
    const qreal x = area.left() + 8;
    const qreal w = area.width() - 16;
    qreal y = area.top() + 6;
    p.fillRect(QRectF(x, y, w, 30), Qt::white);
    text(p, QRectF(x + 4, y, w - 8, 15), "Sun 2024-01-07 20:00:00, 2 h, every Sun,", 9.5, false);
    text(p, QRectF(x + 4, y + 14, w - 8, 15), "the program Radio, 44100 Hz, stereo, ...", 9.5,
         false);
    y += 36;
    const auto row = [&](const char* name, const QString& value, qreal width) {
        text(p, QRectF(x, y, 56, 20), QString::fromLatin1(name), 10.5, true);
        dropdown(p, QRectF(x + 58, y, width, 20), value);
        y += 24;
    };
    row("Start:", "2024-01-07   20:00:00", w - 58);
    row("Ends:", "After  2:00:00", w - 58);
    row("Records:", "One program: Radio", w - 58);
    row("Format:", "44100 Hz  Stereo  16 bits", w - 58);
    return area;
}

// A settings window with four groups ringed and numbered, and a schedule window over its lower
// right corner.
QImage step5() {
    QImage image = canvas();
    QPainter p;
    beginPainting(p, image);
    const QStringList& notes = words(5).notes;
    const qreal top = band(p, 5);
    desktop(p, QRectF(0, top, Width, Height - top));
    const QRectF area = window(p, QRectF(16, top + 8, 568, 278), "Settings");
    const qreal x = area.left() + 10;
    const qreal y = area.top() + 14;

    const QRectF rates(x, y, 150, 112);
    groupFrame(p, rates, "Sample rate (Hz)");
    const QStringList rateNames{"44100", "22050", "11025", "8000", "6000", "48000"};
    // Two columns of three: i / 3 picks the column, 70 px apart, and i % 3 the row, 30 px apart.
    // Index 4 is in column 1, row 1, and index 2 ("11025") is the checked one, as in the main
    // window's statistics.
    for (int i = 0; i < rateNames.size(); ++i)
        option(p, QPointF(x + 10 + (i / 3) * 70, y + 22 + (i % 3) * 30), rateNames[i], i == 2);
    const QRectF channels(x + 158, y, 90, 52);
    groupFrame(p, channels, "Channels");
    option(p, QPointF(channels.left() + 8, y + 18), "Stereo", false);
    option(p, QPointF(channels.left() + 8, y + 38), "Mono", true);
    const QRectF bits(x + 158, y + 60, 90, 52);
    groupFrame(p, bits, "Resolution");
    option(p, QPointF(bits.left() + 8, bits.top() + 18), "8 bits", false);
    option(p, QPointF(bits.left() + 8, bits.top() + 38), "16 bits", true);
    const QRectF saving(x + 256, y, area.right() - 10 - (x + 256), 112);
    groupFrame(p, saving, "Saving file");
    option(p, QPointF(saving.left() + 10, y + 20), "Manual", false);
    option(p, QPointF(saving.left() + 92, y + 20), "Automatic", true);
    dropdown(p, QRectF(saving.left() + 200, y + 10, saving.width() - 210, 22), "WAV");
    const QRectF filename(saving.left() + 10, y + 46, 86, 22);
    pushButton(p, filename, "Filename");
    const QRectF field(saving.left() + 10, y + 78, saving.width() - 20, 22);
    p.fillRect(field, Qt::white);
    p.save();
    p.setPen(QPen(colour::line, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(field.adjusted(0.5, 0.5, -0.5, -0.5));
    p.restore();
    text(p, field.adjusted(6, 0, -6, 0), "/home/you/Music/record.wav", 11, false);
    const QRectF close(x, y + 122, area.width() - 20, 22);
    pushButton(p, close, "Close");
    const QRectF source(x, y + 156, area.width() - 20, 64);
    groupFrame(p, source, "What is recorded");
    option(p, QPointF(source.left() + 12, source.top() + 15), "What this computer plays", false);
    option(p, QPointF(source.left() + 280, source.top() + 15), "Default input", false);
    option(p, QPointF(source.left() + 12, source.top() + 35), "One program:", true);
    dropdown(p, QRectF(source.left() + 130, source.top() + 25, 180, 20), "Radio");
    option(p, QPointF(source.left() + 12, source.top() + 54), "This computer and the microphone",
           false);

    ring(p, source.adjusted(-3, -10, 3, 3));
    marker(p, QPointF(source.left() + 4, source.top() - 10), 1);
    // One ring spans from the rate group to the right edge of the resolution group, so sample
    // rate, channels and resolution share marker 2.
    ring(p, QRectF(rates.left() - 3, rates.top() - 10, bits.right() - rates.left() + 6,
                   rates.height() + 13));
    marker(p, QPointF(rates.left() + 4, rates.top() - 10), 2);
    ring(p, QRectF(saving.left() - 3, saving.top() - 10, saving.width() + 6, saving.height() + 13));
    marker(p, QPointF(saving.right() - 4, saving.top() - 10), 3);

    const QRectF schedule = scheduleWindow(p, QRectF(330, top + 250, 254, Height - top - 256));
    marker(p, QPointF(schedule.left() + 4, schedule.top() - 30), 4);
    // The first four notes are joined with spaces into one smaller note, because the space left of
    // the schedule window is narrow. The fifth note is the footer.
    note(p, QRectF(16, top + 296, 300, 96),
         notes[0] + u' ' + notes[1] + u' ' + notes[2] + u' ' + notes[3], 10.5);
    text(p, QRectF(16, Height - 46, 300, 44), notes[4], 11.5, false, colour::text,
         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap);
    return image;
}

} // namespace

// The list order is the step order, so index i holds the picture for step i + 1.
QList<QImage> drawHelpPictures() {
    return {step1(), step2(), step3(), step4(), step5()};
}
