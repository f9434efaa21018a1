/*
 * Paints the parts of mock screenshots onto a caller's QPainter: an instruction band, a desktop
 * backdrop, a window frame, tabs, sliders, buttons, drop-downs, small line icons and red callouts.
 * All text goes through font(), which fixes the family and turns hinting off, so textWidth
 * measures exactly what text draws, and the layouts that centre on measured widths (tabs, label)
 * depend only on the font file. Functions that lay out several parts return their rectangles (a
 * window's content area, each tab, each list row), and sliderKnob gives the knob centre, so a
 * caller can aim rings, arrows and markers at them afterwards.
 */
#include "Kit.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainterPath>
#include <QtMath>

namespace kit {

// qRound turns fractional sizes into whole pixel sizes, rounding halves up, so 12.5 becomes 13 and
// 13.5 becomes 14. With hinting off, glyphs are not snapped to the pixel grid, so advances stay
// the same wherever the text lands.
QFont font(qreal pixels, bool bold) {
    QFont f(QStringLiteral("Liberation Sans"));
    f.setPixelSize(qRound(pixels));
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

// Saves and restores the painter around the text, so the font and pen set here do not carry over
// to the caller's later drawing.
void text(QPainter& p, const QRectF& box, const QString& s, qreal pixels, bool bold,
          const QColor& colour, int flags) {
    p.save();
    p.setFont(font(pixels, bold));
    p.setPen(colour);
    p.drawText(box, flags, s);
    p.restore();
}

// Uses the same font() as text(), so a box sized from this width fits the drawn string.
// horizontalAdvance includes the spacing after the last glyph, not only its ink.
qreal textWidth(const QString& s, qreal pixels, bool bold) {
    return QFontMetricsF(font(pixels, bold)).horizontalAdvance(s);
}

// The band is always 58 px high. The 34 px badge at y 12 leaves 12 px above and below it (12 + 34
// + 12 = 58).
qreal stepBand(QPainter& p, qreal width, int step, const QString& title, const QString& detail) {
    const qreal height = 58;
    p.fillRect(QRectF(0, 0, width, height), colour::band);
    const QRectF badge(12, 12, 34, 34);
    p.setPen(Qt::NoPen);
    p.setBrush(colour::badge);
    p.drawRoundedRect(badge, 7, 7);
    // The step number is drawn in the band's own colour on the yellow badge, so it reads as cut
    // out of the badge.
    text(p, badge, QString::number(step), 20, true, colour::band, Qt::AlignCenter);
    // Text starts at x 58, which is the badge's right edge at 46 plus a 12 px gap. Its width is
    // capped by visibleWidth so that text on a wider canvas stays inside the visible picture. For
    // example, a width of 800 gives 600 − 66 = 534, so the text ends at 592 with an 8 px margin.
    const qreal textWidth = qMin(width, visibleWidth) - 66;
    text(p, QRectF(58, 8, textWidth, 22), title, 16, true, Qt::white);
    text(p, QRectF(58, 30, textWidth, 20), detail, 12.5, false, colour::bandText);
    return height;
}

void desktop(QPainter& p, const QRectF& area) {
    // The gradient runs diagonally from the top-left corner to the bottom-right corner, light to
    // darker.
    QLinearGradient g(area.topLeft(), area.bottomRight());
    g.setColorAt(0, QColor(0xdb, 0xe4, 0xee));
    g.setColorAt(1, QColor(0xb9, 0xc8, 0xd8));
    p.fillRect(area, g);
}

QRectF window(QPainter& p, const QRectF& frame, const QString& title) {
    p.save();
    p.setPen(Qt::NoPen);
    // Six layers of 10-alpha black, each 1 px larger per side and shifted 3 px down. Where they
    // overlap near the frame the shadow builds up to about 60 alpha, then fades outward. A corner
    // radius of 8 + i keeps each layer concentric with the frame's 8 px corners.
    for (int i = 6; i >= 1; --i) {
        p.setBrush(QColor(0, 0, 0, 10));
        p.drawRoundedRect(frame.adjusted(-i, -i + 3, i, i + 3), 8 + i, 8 + i);
    }
    QPainterPath shape;
    shape.addRoundedRect(frame, 8, 8);
    // Clipping to the rounded shape keeps the square fills of the body, the header and the close
    // button from poking out past the rounded corners.
    p.setClipPath(shape);
    p.fillRect(frame, colour::window);
    const QRectF header(frame.left(), frame.top(), frame.width(), 36);
    p.fillRect(header, colour::header);
    // The 1 px divider takes the header's bottom pixel row, so the content area returned below
    // starts directly under it.
    p.fillRect(QRectF(header.left(), header.bottom() - 1, header.width(), 1), colour::line);
    text(p, header, title, 13.5, true, colour::text, Qt::AlignCenter);
    // Close button.
    const QRectF close(header.right() - 30, header.top() + 8, 20, 20);
    // The pen is still NoPen from the start of the function, so the disc is filled without an
    // outline.
    p.setBrush(QColor(0xd6, 0xd3, 0xd0));
    p.drawEllipse(close);
    p.setPen(QPen(colour::text, 1.6, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = close.center();
    p.drawLine(c + QPointF(-4, -4), c + QPointF(4, 4));
    p.drawLine(c + QPointF(-4, 4), c + QPointF(4, -4));
    // Clipping is turned off before the border so the border is not cut by the clip path. The
    // half-pixel inset puts the 1 px line on pixel centres, so it is drawn crisp.
    p.setClipping(false);
    p.setPen(QPen(QColor(0, 0, 0, 60), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.restore();
    // The content area is everything below the header. Its height is frame.bottom() −
    // header.bottom(), i.e. the frame height minus 36.
    return QRectF(frame.left(), header.bottom(), frame.width(), frame.bottom() - header.bottom());
}

QList<QRectF> tabs(QPainter& p, const QRectF& area, const QStringList& labels, int active) {
    QList<QRectF> boxes;
    qreal textTotal = 0;
    for (const QString& label : labels)
        textTotal += textWidth(label, 12.5, true);
    // Horizontal padding per side of each label is at most 10 px, shrunk so that all tabs fit. For
    // example, a 300 px area holding 240 px of text in 4 labels gives (300 − 240) / 8 = 7.5.
    const qreal pad = qMin<qreal>(10, (area.width() - textTotal) / (2 * labels.size()));
    const qreal total = textTotal + 2 * pad * labels.size();
    // Starting at half the leftover width centres the whole strip in the area.
    qreal x = area.left() + (area.width() - total) / 2;
    const qreal top = area.top() + 8;
    p.save();
    // The baseline lies on the bottom pixel row of every tab box (top + 29 within a 30 px box).
    // The active tab paints over it at that spot.
    p.fillRect(QRectF(area.left(), top + 29, area.width(), 1), colour::line);
    for (int i = 0; i < labels.size(); ++i) {
        // Each width is the measured text plus the same padding used for total, so the boxes add
        // up to exactly the centred strip.
        const qreal w = textWidth(labels[i], 12.5, true) + 2 * pad;
        const QRectF box(x, top, w, 30);
        if (i == active) {
            p.setPen(QPen(colour::line, 1));
            p.setBrush(colour::field);
            // The path is left open at the bottom, so only the sides and the top are outlined,
            // with 4 px rounded top corners made by the quadratic curves.
            QPainterPath tab;
            tab.moveTo(box.bottomLeft());
            tab.lineTo(box.left(), box.top() + 4);
            tab.quadTo(box.topLeft(), box.topLeft() + QPointF(4, 0));
            tab.lineTo(box.right() - 4, box.top());
            tab.quadTo(box.topRight(), box.topRight() + QPointF(0, 4));
            tab.lineTo(box.bottomRight());
            p.drawPath(tab);
            // The white strip over the bottom 2 px hides the baseline under the active tab, so the
            // tab reads as joined to the page below it.
            p.fillRect(QRectF(box.left() + 1, box.bottom() - 1, box.width() - 2, 2), colour::field);
            // A 3 px accent stripe runs along the top, inside the outline.
            p.fillRect(QRectF(box.left() + 1, box.top() + 1, box.width() - 2, 3), colour::accent);
        }
        text(p, box, labels[i], 12.5, i == active, i == active ? colour::text : colour::dimText,
             Qt::AlignCenter);
        boxes << box;
        x += w;
    }
    p.restore();
    return boxes;
}

QPointF sliderKnob(const QRectF& area, qreal fraction) {
    // The 9 px inset at each end keeps the 8.5 px knob inside the area at fractions 0 and 1. For
    // example, left 100, width 218 and fraction 0.5 give x = 100 + 9 + 200 × 0.5 = 209. The
    // fraction is not clamped.
    return {area.left() + 9 + (area.width() - 18) * fraction, area.center().y()};
}

void slider(QPainter& p, const QRectF& area, qreal fraction) {
    p.save();
    p.setPen(Qt::NoPen);
    const qreal y = area.center().y();
    // The track is 5 px high, centred vertically, and spans the same inset range as the knob.
    const QRectF track(area.left() + 9, y - 2.5, area.width() - 18, 5);
    p.setBrush(colour::trough);
    p.drawRoundedRect(track, 2.5, 2.5);
    const QPointF knob = sliderKnob(area, fraction);
    p.setBrush(colour::accent);
    // The accent fill runs from the track's start to the knob centre. The knob, drawn after it,
    // covers the rounded end of the fill.
    p.drawRoundedRect(QRectF(track.left(), track.top(), knob.x() - track.left(), track.height()),
                      2.5, 2.5);
    p.setPen(QPen(QColor(0, 0, 0, 70), 1));
    p.setBrush(Qt::white);
    p.drawEllipse(knob, 8.5, 8.5);
    p.restore();
}

void button(QPainter& p, const QRectF& box, bool pressed) {
    p.save();
    // A vertical gradient is used. The pressed state uses darker greys, darker at the top, which
    // suggests a sunken face.
    QLinearGradient g(box.topLeft(), box.bottomLeft());
    if (pressed) {
        g.setColorAt(0, QColor(0xcf, 0xcc, 0xc8));
        g.setColorAt(1, QColor(0xdb, 0xd8, 0xd4));
    } else {
        g.setColorAt(0, QColor(0xfc, 0xfb, 0xfb));
        g.setColorAt(1, QColor(0xec, 0xea, 0xe8));
    }
    p.setBrush(g);
    p.setPen(QPen(QColor(0xc0, 0xbb, 0xb5), 1));
    // The half-pixel inset keeps the 1 px outline on pixel centres.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    p.restore();
}

void dropdown(QPainter& p, const QRectF& box, const QString& label) {
    button(p, box, false);
    // The label's box stops 26 px short of the right edge, leaving room for the chevron.
    text(p, box.adjusted(10, 0, -26, 0), label, 12.5, false);
    p.save();
    p.setPen(QPen(colour::text, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The chevron is 8 px wide and 4 px tall, centred 14 px from the right edge.
    const QPointF c(box.right() - 14, box.center().y());
    p.drawPolyline(QList<QPointF>{c + QPointF(-4, -2), c + QPointF(0, 2), c + QPointF(4, -2)});
    p.restore();
}

QList<QRectF> dropdownList(QPainter& p, const QRectF& field, const QStringList& entries,
                           int highlighted, bool above) {
    const qreal rowHeight = 26;
    // Each row is 26 px, plus 4 px of padding at the top and bottom. For example, three entries
    // give 26 × 3 + 8 = 86.
    const qreal height = rowHeight * entries.size() + 8;
    // The list keeps a 3 px gap from the field, either above it or below it, and takes the field's
    // width.
    const QRectF box(field.left(), above ? field.top() - 3 - height : field.bottom() + 3,
                     field.width(), height);
    p.save();
    p.setPen(Qt::NoPen);
    // Four 12-alpha shadow layers, each shifted 2 px down, build up toward the list's edge, as in
    // window() but smaller.
    for (int i = 4; i >= 1; --i) {
        p.setBrush(QColor(0, 0, 0, 12));
        p.drawRoundedRect(box.adjusted(-i, -i + 2, i, i + 2), 6 + i, 6 + i);
    }
    p.setBrush(colour::field);
    p.setPen(QPen(colour::line, 1));
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    QList<QRectF> rows;
    for (int i = 0; i < entries.size(); ++i) {
        // Rows are inset 4 px on every side of the box, so the highlight's rounded rectangle does
        // not touch the border.
        const QRectF row(box.left() + 4, box.top() + 4 + i * rowHeight, box.width() - 8, rowHeight);
        // A highlighted index outside the entries (such as −1) matches no row, so nothing is
        // highlighted.
        if (i == highlighted) {
            p.setPen(Qt::NoPen);
            p.setBrush(colour::accent);
            p.drawRoundedRect(row, 4, 4);
        }
        text(p, row.adjusted(10, 0, -8, 0), entries[i], 12.5, i == highlighted,
             i == highlighted ? Qt::white : colour::text);
        rows << row;
    }
    p.restore();
    return rows;
}

void speakerIcon(QPainter& p, const QRectF& box, const QColor& colour, bool muted) {
    p.save();
    p.translate(box.topLeft());
    // The icon is drawn on a 16-unit grid scaled to the box, so pen widths scale with it too.
    p.scale(box.width() / 16, box.height() / 16);
    QPainterPath body;
    body.moveTo(1.5, 5.5);
    body.lineTo(4.5, 5.5);
    body.lineTo(8.5, 2);
    body.lineTo(8.5, 14);
    body.lineTo(4.5, 10.5);
    body.lineTo(1.5, 10.5);
    body.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(body);
    p.setBrush(Qt::NoBrush);
    if (muted) {
        p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(10.5, 5.5), QPointF(15, 10.5));
        p.drawLine(QPointF(10.5, 10.5), QPointF(15, 5.5));
    } else {
        p.setPen(QPen(colour, 1.4, Qt::SolidLine, Qt::RoundCap));
        // Qt angles are in sixteenths of a degree. Spanning −60° to +60° around three o'clock
        // opens both sound waves to the right of the cone.
        p.drawArc(QRectF(6.5, 5, 5, 6), -60 * 16, 120 * 16);
        p.drawArc(QRectF(6, 2.5, 8.5, 11), -60 * 16, 120 * 16);
    }
    p.restore();
}

void microphoneIcon(QPainter& p, const QRectF& box, const QColor& colour) {
    p.save();
    p.translate(box.topLeft());
    p.scale(box.width() / 16, box.height() / 16);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(5.5, 1, 5, 9), 2.5, 2.5);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(colour, 1.4, Qt::SolidLine, Qt::RoundCap));
    // Starting at 180° and sweeping 180° counter-clockwise traces the lower half of the circle,
    // which forms a cradle under the capsule.
    p.drawArc(QRectF(3.5, 3.5, 9, 9), 180 * 16, 180 * 16);
    p.drawLine(QPointF(8, 12.5), QPointF(8, 15));
    p.drawLine(QPointF(5.5, 15), QPointF(10.5, 15));
    p.restore();
}

void checkIcon(QPainter& p, const QRectF& box, const QColor& colour, qreal width) {
    p.save();
    // Unlike the grid icons, the check mark is placed by fractions of the box. A width of 0 or
    // less uses box width / 7, so a 14 px box gets a 2 px stroke.
    p.setPen(QPen(colour, width > 0 ? width : box.width() / 7, Qt::SolidLine, Qt::RoundCap,
                  Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const qreal w = box.width();
    const qreal h = box.height();
    p.drawPolyline(QList<QPointF>{box.topLeft() + QPointF(0.15 * w, 0.55 * h),
                                  box.topLeft() + QPointF(0.4 * w, 0.8 * h),
                                  box.topLeft() + QPointF(0.85 * w, 0.22 * h)});
    p.restore();
}

void crossIcon(QPainter& p, const QRectF& box, const QColor& colour) {
    p.save();
    p.setPen(QPen(colour, box.width() / 7, Qt::SolidLine, Qt::RoundCap));
    // The cross's arms end 20% in from each side of the box.
    const QRectF r = box.adjusted(box.width() * 0.2, box.height() * 0.2, -box.width() * 0.2,
                                  -box.height() * 0.2);
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.bottomLeft(), r.topRight());
    p.restore();
}

void lockIcon(QPainter& p, const QRectF& box, const QColor& colour) {
    p.save();
    p.translate(box.topLeft());
    p.scale(box.width() / 16, box.height() / 16);
    p.setPen(QPen(colour, 1.5));
    p.setBrush(Qt::NoBrush);
    // The upper half-arc is the shackle. Its ends sit at y 5.5, the arc's centre height, and the
    // two lines carry them down to the body at y 7.
    p.drawArc(QRectF(4.5, 1.5, 7, 8), 0, 180 * 16);
    p.drawLine(QPointF(4.5, 5.5), QPointF(4.5, 7));
    p.drawLine(QPointF(11.5, 5.5), QPointF(11.5, 7));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(3, 7, 10, 8), 1.5, 1.5);
    p.restore();
}

void cardIcon(QPainter& p, const QRectF& box, const QColor& colour) {
    p.save();
    p.translate(box.topLeft());
    p.scale(box.width() / 16, box.height() / 16);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(1, 3, 14, 9), 1.5, 1.5);
    // Five contacts along the card's bottom edge span x 2.5 to 13.5 (2.5 + 4 × 2.4 + 1.4).
    for (int i = 0; i < 5; ++i)
        p.drawRect(QRectF(2.5 + i * 2.4, 12, 1.4, 2.5));
    // The white disc and bars are drawn over the filled card, so they look cut out of it.
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(5, 7.5), 2, 2);
    p.drawRect(QRectF(9, 5.5, 4, 1.2));
    p.drawRect(QRectF(9, 8.3, 4, 1.2));
    p.restore();
}

void marker(QPainter& p, const QPointF& centre, int number) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 45));
    // A faint copy shifted 1.5 px down acts as a shadow. The 13 px white disc under the 11 px red
    // one leaves a 2 px white rim.
    p.drawEllipse(centre + QPointF(0, 1.5), 13, 13);
    p.setBrush(Qt::white);
    p.drawEllipse(centre, 13, 13);
    p.setBrush(colour::callout);
    p.drawEllipse(centre, 11, 11);
    text(p, QRectF(centre.x() - 12, centre.y() - 12, 24, 24), QString::number(number), 14, true,
         Qt::white, Qt::AlignCenter);
    p.restore();
}

void ring(QPainter& p, const QRectF& target) {
    p.save();
    p.setBrush(Qt::NoBrush);
    // The same rounded rectangle is stroked twice: a wide translucent white halo first, then the
    // red line on top. This keeps the ring visible on dark and light backgrounds. It stands 4 px
    // clear of the target.
    p.setPen(QPen(QColor(255, 255, 255, 200), 5));
    p.drawRoundedRect(target.adjusted(-4, -4, 4, 4), 8, 8);
    p.setPen(QPen(colour::callout, 2.5));
    p.drawRoundedRect(target.adjusted(-4, -4, 4, 4), 8, 8);
    p.restore();
}

void arrow(QPainter& p, const QPointF& from, const QPointF& to, qreal bend) {
    const QPointF d = to - from;
    // The normal has the same length as the chord, so bend is a fraction of the distance. For
    // example, from (0,0) to (100,0) with bend 0.25, the normal is (0,100) and the control point
    // is (50,25). Qt's y axis points down, so this arrow bows downward.
    const QPointF normal(-d.y(), d.x());
    const QPointF control = (from + to) / 2 + normal * bend;
    QPainterPath path(from);
    path.quadTo(control, to);
    // The head points along the curve's last direction.
    const QPointF dir = to - control;
    const qreal length = std::hypot(dir.x(), dir.y());
    const QPointF u = dir / length;
    const QPointF n(-u.y(), u.x());
    const qreal headLength = 11;
    // The head is 11 px long and 12 px wide at its base.
    const QPointF base = to - u * headLength;
    QPainterPath head;
    head.moveTo(to);
    head.lineTo(base + n * 6);
    head.lineTo(base - n * 6);
    head.closeSubpath();
    QPainterPath shaft(from);
    // The shaft stops 9 px short of the tip. It tucks under the head without its round cap showing
    // past the point.
    shaft.quadTo(control, to - u * (headLength - 2));

    p.save();
    p.setBrush(Qt::NoBrush);
    // White halos for the shaft and head are drawn first, so the red arrow drawn over them stands
    // out on any background.
    p.setPen(QPen(QColor(255, 255, 255, 210), 6, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(shaft);
    p.setPen(QPen(QColor(255, 255, 255, 210), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(head);
    p.setPen(QPen(colour::callout, 2.6, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(shaft);
    p.setPen(Qt::NoPen);
    p.setBrush(colour::callout);
    p.drawPath(head);
    p.restore();
}

void label(QPainter& p, const QPointF& left, const QString& s) {
    // The pill is the bold text width plus 9 px on each side. It is 24 px high and centred on
    // left.y, and a radius of 12 gives it fully round ends.
    const qreal w = textWidth(s, 12.5, true) + 18;
    const QRectF box(left.x(), left.y() - 12, w, 24);
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 35));
    p.drawRoundedRect(box.translated(0, 1.5), 12, 12);
    p.setBrush(Qt::white);
    p.setPen(QPen(colour::callout, 1.5));
    p.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 12, 12);
    p.restore();
    // The text is drawn after restore. text() sets its own font and pen, so it does not depend on
    // the painter state left here.
    text(p, box, s, 12.5, true, colour::callout, Qt::AlignCenter);
}

void note(QPainter& p, const QRectF& box, const QString& s, qreal pixels) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 30));
    p.drawRoundedRect(box.translated(0, 2), 6, 6);
    p.setBrush(colour::note);
    p.setPen(QPen(colour::noteEdge, 1));
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    // The text is inset 10 px horizontally and 6 px vertically. It wraps at words, and a paragraph
    // shorter than the box is centred vertically.
    text(p, box.adjusted(10, 6, -10, -6), s, pixels, false, colour::text,
         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap);
    p.restore();
}

} // namespace kit
