#include "Art.h"
#include "Kit.h"

#include <QPainterPath>

using namespace kit;

namespace {

const QStringList volumeControlTabs{"Playback", "Recording", "Output Devices", "Input Devices",
                                    "Configuration"};

QImage canvas(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

void beginPainting(QPainter& p, QImage& image) {
    p.begin(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
}

struct Card {
    QRectF mute, lock, fallback, slider, value, meter;
};

// One device of the Input Devices page: name, its three buttons, volume and level.
Card deviceCard(QPainter& p, const QRectF& box, bool monitor, const QString& name, qreal volume,
                bool muted, bool fallback, qreal level) {
    p.save();
    p.setPen(QPen(colour::line, 1));
    p.setBrush(colour::field);
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.restore();

    const QRectF icon(box.left() + 12, box.top() + 12, 22, 22);
    if (monitor)
        speakerIcon(p, icon, colour::text, false);
    else
        microphoneIcon(p, icon, colour::text);

    Card card;
    const qreal size = 26;
    const qreal top = box.top() + 10;
    card.fallback = QRectF(box.right() - 12 - size, top, size, size);
    card.lock = card.fallback.translated(-size - 4, 0);
    card.mute = card.lock.translated(-size - 4, 0);
    text(p, QRectF(icon.right() + 10, top, card.mute.left() - icon.right() - 16, size), name, 13,
         true);

    button(p, card.mute, muted);
    speakerIcon(p, card.mute.adjusted(5, 5, -5, -5), muted ? colour::bad : colour::text, muted);
    button(p, card.lock, true);
    lockIcon(p, card.lock.adjusted(6, 6, -6, -6), colour::text);
    button(p, card.fallback, fallback);
    checkIcon(p, card.fallback.adjusted(6, 6, -6, -6), fallback ? colour::good : colour::dimText,
              2.2);

    const qreal rowTop = box.top() + 44;
    card.slider = QRectF(box.left() + 10, rowTop, box.width() - 124, 22);
    slider(p, card.slider, volume);
    card.value =
        QRectF(card.slider.right() + 6, rowTop, box.right() - card.slider.right() - 14, 22);
    const int percent = qRound(volume * 100);
    const QString dB = percent == 0 ? QStringLiteral("-\u221E dB")
                                    : QString::number(60 * std::log10(volume), 'f', 2) + " dB";
    text(p, card.value, QStringLiteral("%1% (%2)").arg(percent).arg(dB), 11.5, false,
         colour::dimText);

    card.meter = QRectF(card.slider.left() + 9, rowTop + 30, card.slider.width() - 18, 5);
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xe4, 0xe2, 0xdf));
    p.drawRoundedRect(card.meter, 2, 2);
    if (level > 0) {
        p.setBrush(colour::good);
        p.drawRoundedRect(
            QRectF(card.meter.left(), card.meter.top(), card.meter.width() * level, 5), 2, 2);
    }
    p.restore();
    return card;
}

void panelIcons(QPainter& p, const QRectF& panel, qreal trayRight, QRectF* speaker) {
    const qreal y = panel.center().y();
    const QColor c(0xee, 0xee, 0xec);
    // Network.
    p.save();
    p.setPen(QPen(c, 1.8, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    const QPointF n(trayRight - 106, y + 6);
    for (int i = 1; i <= 3; ++i)
        p.drawArc(QRectF(n.x() - 3.5 * i, n.y() - 3.5 * i, 7 * i, 7 * i), 50 * 16, 80 * 16);
    p.restore();
    // Speaker, pressed: its menu is open.
    *speaker = QRectF(trayRight - 86, panel.top() + 3, 26, panel.height() - 6);
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x55, 0x55, 0x55));
    p.drawRoundedRect(*speaker, 5, 5);
    p.restore();
    speakerIcon(p, QRectF(speaker->left() + 4, y - 9, 18, 18), c, false);
    // Battery.
    p.save();
    p.setPen(QPen(c, 1.4));
    p.setBrush(Qt::NoBrush);
    const QRectF battery(trayRight - 52, y - 5, 18, 10);
    p.drawRoundedRect(battery, 2, 2);
    p.fillRect(QRectF(battery.right() + 0.7, y - 2, 2, 4), c);
    p.fillRect(battery.adjusted(2, 2, -6, -2), c);
    // Menu arrow.
    p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF a(trayRight - 16, y);
    p.drawPolyline(QList<QPointF>{a + QPointF(-4, -2), a + QPointF(0, 2), a + QPointF(4, -2)});
    p.restore();
}

QImage step1() {
    QImage image = canvas(608, 416);
    QPainter p;
    beginPainting(p, image);
    const qreal top = stepBand(p, 608, 1, "Open the sound settings",
                               "Click the speaker in the panel, then Sound Settings.");
    desktop(p, QRectF(0, top, 608, 416 - top));

    const QColor light(0xee, 0xee, 0xec);
    const QRectF panel(0, top, 608, 28);
    p.fillRect(panel, QColor(0x24, 0x24, 0x24));
    text(p, panel.adjusted(14, 0, 0, 0), "Activities", 12.5, true, light);
    text(p, QRectF(514, panel.top(), 86, panel.height()), "Tue 14:05", 12.5, true, light,
         Qt::AlignRight | Qt::AlignVCenter);
    QRectF speaker;
    panelIcons(p, panel, 494, &speaker);

    // The panel's menu, open under the speaker.
    const QRectF menu(262, panel.bottom() + 6, 234, 228);
    p.save();
    p.setPen(Qt::NoPen);
    for (int i = 6; i >= 1; --i) {
        p.setBrush(QColor(0, 0, 0, 11));
        p.drawRoundedRect(menu.adjusted(-i, -i + 3, i, i + 3), 10 + i, 10 + i);
    }
    p.setBrush(colour::field);
    p.drawRoundedRect(menu, 10, 10);
    p.restore();
    speakerIcon(p, QRectF(menu.left() + 14, menu.top() + 14, 18, 18), colour::text, false);
    slider(p, QRectF(menu.left() + 40, menu.top() + 12, menu.width() - 54, 22), 0.7);
    microphoneIcon(p, QRectF(menu.left() + 14, menu.top() + 48, 18, 18), colour::text);
    slider(p, QRectF(menu.left() + 40, menu.top() + 46, menu.width() - 54, 22), 0.85);
    p.fillRect(QRectF(menu.left() + 10, menu.top() + 82, menu.width() - 20, 1), colour::line);
    const QStringList entries{"Sound Settings\u2026", "Wi-Fi: Home", "Settings",
                              "Power Off / Log Out"};
    QRectF soundSettings;
    for (int i = 0; i < entries.size(); ++i) {
        const QRectF row(menu.left() + 6, menu.top() + 90 + i * 32, menu.width() - 12, 30);
        if (i == 0) {
            p.save();
            p.setPen(Qt::NoPen);
            p.setBrush(colour::accent);
            p.drawRoundedRect(row, 6, 6);
            p.restore();
            soundSettings = row;
        }
        text(p, row.adjusted(12, 0, 0, 0), entries[i], 13, i == 0,
             i == 0 ? Qt::white : colour::text);
    }

    ring(p, speaker);
    const QPointF one(speaker.center().x() - 62, speaker.bottom() + 40);
    marker(p, one, 1);
    arrow(p, one + QPointF(12, -8), QPointF(speaker.left() + 2, speaker.bottom() + 6), -0.2);
    ring(p, soundSettings);
    marker(p, QPointF(soundSettings.right() - 4, soundSettings.top() - 2), 2);

    // The other way in: the applications search.
    note(p, QRectF(12, panel.bottom() + 14, 236, 62),
         "Another way: search the applications for \"Volume Control\" (pavucontrol).");
    const QRectF overview(12, panel.bottom() + 92, 236, 186);
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x30, 0x30, 0x34, 235));
    p.drawRoundedRect(overview, 12, 12);
    const QRectF search(overview.left() + 14, overview.top() + 16, overview.width() - 28, 30);
    p.setBrush(QColor(0x4a, 0x4a, 0x50));
    p.drawRoundedRect(search, 15, 15);
    p.setPen(QPen(QColor(0xde, 0xdd, 0xda), 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(search.left() + 18, search.center().y() - 1), 5, 5);
    p.drawLine(QPointF(search.left() + 22, search.center().y() + 3),
               QPointF(search.left() + 26, search.center().y() + 7));
    p.restore();
    text(p, search.adjusted(34, 0, 0, 0), "volume", 13, false, Qt::white);

    const QRectF tile(overview.left() + 18, search.bottom() + 22, 88, 104);
    const QRectF other = tile.translated(112, 0);
    for (const QRectF& t : {tile, other}) {
        const QRectF glyph(t.center().x() - 28, t.top() + 8, 56, 56);
        p.save();
        p.setPen(Qt::NoPen);
        QLinearGradient g(glyph.topLeft(), glyph.bottomLeft());
        g.setColorAt(0, t == tile ? QColor(0x62, 0xa0, 0xea) : QColor(0x9a, 0x99, 0x96));
        g.setColorAt(1, t == tile ? QColor(0x1c, 0x71, 0xd8) : QColor(0x5e, 0x5c, 0x64));
        p.setBrush(g);
        p.drawRoundedRect(glyph, 12, 12);
        p.restore();
        speakerIcon(p, glyph.adjusted(12, 12, -12, -12), Qt::white, false);
    }
    text(p, QRectF(tile.left() - 10, tile.top() + 70, tile.width() + 20, 30), "Volume Control", 12,
         true, Qt::white, Qt::AlignHCenter | Qt::AlignTop);
    text(p, QRectF(other.left() - 10, other.top() + 70, other.width() + 20, 30), "Sound", 12, false,
         QColor(0xde, 0xdd, 0xda), Qt::AlignHCenter | Qt::AlignTop);
    ring(p, tile.adjusted(-2, 2, 2, -12));
    return image;
}

QImage step2() {
    QImage image = canvas(512, 455);
    QPainter p;
    beginPainting(p, image);
    const qreal top = stepBand(p, 512, 2, "Go to the input page",
                               "Choose the Input Devices tab: each input has its own volume.");
    desktop(p, QRectF(0, top, 512, 455 - top));
    const QRectF content =
        window(p, QRectF(8, top + 12, 488, visibleHeight - top - 20), "Volume Control");
    const QList<QRectF> tabBoxes = tabs(p, content.adjusted(6, 0, -6, 0), volumeControlTabs, 3);

    const QRectF page(content.left() + 12, tabBoxes[0].bottom() + 12, content.width() - 24, 0);
    const Card card = deviceCard(p, QRectF(page.left(), page.top(), page.width(), 88), false,
                                 "Built-in Audio Analog Stereo", 1.0, false, false, 0.3);
    const QRectF portRow(page.left(), page.top() + 98, page.width(), 30);
    text(p, QRectF(portRow.left() + 4, portRow.top(), 40, 30), "Port:", 12.5, true);
    dropdown(p, QRectF(portRow.left() + 44, portRow.top(), 210, 30), "Microphone (unplugged)");
    deviceCard(p, QRectF(page.left(), page.top() + 140, page.width(), 88), false,
               "USB Headset Mono", 0.62, false, false, 0);

    const QRectF tab = tabBoxes[3];
    ring(p, tab.adjusted(2, 2, -2, -2));
    const QPointF one(tab.left() - 28, tab.bottom() + 34);
    marker(p, one, 1);
    arrow(p, one + QPointF(12, -8), QPointF(tab.left() + 6, tab.bottom() + 3), -0.25);

    ring(p, card.slider.adjusted(0, 2, 0, -2));
    const QPointF two(portRow.left() + 300, portRow.center().y());
    marker(p, two, 2);
    label(p, two + QPointF(18, 0), "Input volume");
    arrow(p, two + QPointF(-6, -12), QPointF(two.x() - 30, card.slider.bottom() + 2), 0.2);
    text(p, QRectF(12, visibleHeight + 2, 488, 455 - visibleHeight - 4),
         "The desktop's Sound settings show the same in their Input section.", 12.5, false,
         colour::text);
    return image;
}

QImage step3() {
    QImage image = canvas(561, 384);
    QPainter p;
    beginPainting(p, image);
    const qreal top =
        stepBand(p, 561, 3, "Input not muted, not turned down",
                 "The mute button must be released and the slider at (or near) 100 %.");
    desktop(p, QRectF(0, top, 561, 384 - top));

    auto heading = [&](qreal y, bool good, const QString& s) {
        const QRectF disc(16, y, 24, 24);
        p.save();
        p.setPen(Qt::NoPen);
        p.setBrush(good ? colour::good : colour::bad);
        p.drawEllipse(disc);
        p.restore();
        if (good)
            checkIcon(p, disc.adjusted(4, 4, -4, -4), Qt::white, 2.6);
        else
            crossIcon(p, disc, Qt::white);
        text(p, QRectF(disc.right() + 8, y, 320, 24), s, 14, true,
             good ? colour::good : colour::bad);
    };
    const qreal cardWidth = 280;
    heading(top + 12, false, "Wrong: muted and turned down");
    const Card off = deviceCard(p, QRectF(16, top + 42, cardWidth, 88), false, "Built-in Audio",
                                0.0, true, false, 0);
    heading(top + 142, true, "Right: sound gets in");
    const Card on = deviceCard(p, QRectF(16, top + 172, cardWidth, 88), false, "Built-in Audio",
                               1.0, false, false, 0.7);
    text(p, QRectF(312, off.mute.top() + 4, 184, 80),
         "The crossed speaker and the empty slider let no sound into the recording.", 12.5, false,
         colour::dimText, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap);
    ring(p, off.mute);

    ring(p, on.mute);
    const QPointF one(340, on.mute.top() - 14);
    marker(p, one, 1);
    label(p, one + QPointF(18, 0), "Not muted");
    arrow(p, one + QPointF(-13, 2), QPointF(on.mute.right() + 6, on.mute.top() + 4), 0.2);

    const QPointF knob = sliderKnob(on.slider, 1.0);
    const QRectF full(knob.x() - 12, on.slider.top(), on.value.right() - knob.x() + 8,
                      on.slider.height());
    ring(p, full);
    const QPointF two(340, full.center().y());
    marker(p, two, 2);
    label(p, two + QPointF(18, 0), "At 100 %");
    arrow(p, two + QPointF(-14, 0), QPointF(full.right() + 6, full.center().y()), 0);

    const QRectF tip(16, 384 - 54, visibleWidth - 20, 42);
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(colour::field);
    p.drawRoundedRect(tip, 8, 8);
    p.restore();
    text(p, tip.adjusted(14, 0, -14, 0),
         "Tip: the green bar under the slider moves while the computer plays.", 12.5);
    return image;
}

QImage step4() {
    QImage image = canvas(400, 455);
    QPainter p;
    beginPainting(p, image);
    const qreal top = stepBand(p, 400, 4, "Choose the sound card",
                               "Show all inputs and find the card that plays.");
    desktop(p, QRectF(0, top, 400, 455 - top));
    const QRectF content =
        window(p, QRectF(8, top + 12, 384, visibleHeight - top - 20), "Volume Control");

    // The Input Devices tab, scrolled to its foot, where the list filter is.
    text(p, QRectF(content.left() + 16, content.top() + 8, 200, 24), "Input Devices", 13.5, true);
    p.fillRect(QRectF(content.left() + 16, content.top() + 33, 96, 3), colour::accent);
    p.fillRect(QRectF(content.left(), content.top() + 36, content.width(), 1), colour::line);

    const QList<std::pair<QString, QString>> cards{
        {"Built-in Audio Analog Stereo", "plays on your speakers"},
        {"USB Headset Mono", "the headset's own card"}};
    QRectF builtIn;
    QRectF last;
    for (int i = 0; i < cards.size(); ++i) {
        const QRectF box(content.left() + 12, content.top() + 46 + i * 60, content.width() - 24,
                         54);
        p.save();
        p.setPen(QPen(colour::line, 1));
        p.setBrush(colour::field);
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        p.restore();
        cardIcon(p, QRectF(box.left() + 12, box.top() + 15, 24, 24), colour::text);
        text(p, QRectF(box.left() + 46, box.top() + 8, box.width() - 52, 20), cards[i].first, 13,
             true);
        text(p, QRectF(box.left() + 46, box.top() + 28, box.width() - 52, 18), cards[i].second, 12,
             false, colour::dimText);
        if (i == 0)
            builtIn = box;
        last = box;
    }

    const QRectF showField(content.right() - 12 - 196, content.bottom() - 42, 196, 30);
    text(p, QRectF(showField.left() - 50, showField.top(), 46, 30), "Show:", 12.5, true);
    dropdown(p, showField, "All Except Monitors");
    const QList<QRectF> rows =
        dropdownList(p, showField,
                     {"All Input Devices", "All Except Monitors", "Hardware Input Devices",
                      "Virtual Input Devices", "Monitors"},
                     0, true);

    note(p,
         QRectF(content.left() + 12, last.bottom() + 8, 146, showField.top() - last.bottom() - 14),
         "Keep the card your speakers use: its name is on the Output Devices tab.", 12);
    ring(p, rows[0]);
    marker(p, QPointF(rows[0].left() - 2, rows[0].center().y()), 1);
    ring(p, builtIn);
    marker(p, QPointF(builtIn.right() - 2, builtIn.top() + 2), 2);
    text(p, QRectF(12, visibleHeight + 2, 376, 455 - visibleHeight - 4),
         "Not listed? Plug the card in and open Volume Control again.", 12.5, false, colour::text);
    return image;
}

QImage step5() {
    QImage image = canvas(531, 400);
    QPainter p;
    beginPainting(p, image);
    const qreal top = stepBand(p, 531, 5, "Make \"Monitor of \u2026\" the default input",
                               "Click the check button of your card's monitor.");
    desktop(p, QRectF(0, top, 531, 400 - top));
    const QRectF content = window(p, QRectF(8, top + 12, 486, 400 - top - 20), "Volume Control");
    text(p, QRectF(content.left() + 16, content.top() + 8, 200, 24), "Input Devices", 13.5, true);
    p.fillRect(QRectF(content.left() + 16, content.top() + 33, 96, 3), colour::accent);
    p.fillRect(QRectF(content.left(), content.top() + 36, content.width(), 1), colour::line);

    const QRectF page(content.left() + 12, content.top() + 46, content.width() - 24, 0);
    deviceCard(p, QRectF(page.left(), page.top(), page.width(), 88), false,
               "Built-in Audio Analog Stereo", 0.75, false, false, 0);
    const Card monitor =
        deviceCard(p, QRectF(page.left(), page.top() + 96, page.width(), 88), true,
                   "Monitor of Built-in Audio Analog Stereo", 1.0, false, true, 0.65);
    ring(p, monitor.fallback);
    marker(p, monitor.fallback.topRight() + QPointF(4, -8), 1);

    note(p, QRectF(page.left(), page.top() + 194, page.width(), 38),
         "In the desktop's Sound settings: Input \u2192 Input Device \u2192 Monitor of \u2026");
    return image;
}

} // namespace

QList<QImage> drawHelpPictures() {
    return {step1(), step2(), step3(), step4(), step5()};
}
