/*
 * Draws the meter from the peaks handed to setLevels(): each level becomes a bar length on a
 * decibel scale, a hold length that lags behind it, and a latched clip flag. Those per-channel
 * values are kept only as pixels, so paintEvent just fills rectangles. Any change that alters what
 * is drawn calls update(), and paintEvent redraws the bars, the fixed marks and, on a tall enough
 * widget, their names.
 */
#include "windows/main/LevelMeter.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

// Levels at or below this take no pixels; the scale's fraction is (dB + 60) / 60.
constexpr double FloorDb = -60.0;
constexpr double MarksDb[] = {-40.0, -20.0, -6.0};
// Below this height the bars take it all; above, the scale's names go under them.
constexpr int NamedScaleHeight = 24;
constexpr int ClipPixels = 4;

} // namespace

LevelMeter::LevelMeter(QWidget* parent) : QWidget(parent) {
    // It fills its whole rectangle, so nothing behind it needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LevelMeter::setChannels(int channels) {
    // Only one or two rows are drawn, so 6 becomes 2; a real change drops the clip marks and
    // lengths, whose rows no longer match.
    channels = std::clamp(channels, 1, 2);
    if (channels == m_channels)
        return;
    m_channels = channels;
    m_clipped[0] = m_clipped[1] = false;
    clear();
    update();
}

int LevelMeter::pixelsFor(double level) const {
    if (level <= 0)
        return 0;
    // Zero or less has no logarithm and shows nothing; above 1 is capped at 0 dBFS. With a width
    // of 62, level 0.1 is -20 dB, 40/60 of 60 pixels, so 40.
    return pixelsForDb(20 * std::log10(std::min(level, 1.0)));
}

int LevelMeter::pixelsForDb(double db) const {
    const double fraction = std::clamp((db - FloorDb) / -FloorDb, 0.0, 1.0);
    // Two pixels are left for the frame, one on each side.
    return int(std::lround(fraction * (width() - 2)));
}

int LevelMeter::barsHeight() const {
    // A tall meter gives its bars half its height but never under 10, and the rest to the names.
    return height() >= NamedScaleHeight ? std::max(height() / 2, 10) : height();
}

void LevelMeter::clearClip() {
    if (!m_clipped[0] && !m_clipped[1])
        return;
    m_clipped[0] = m_clipped[1] = false;
    update();
}

void LevelMeter::mousePressEvent(QMouseEvent* event) {
    clearClip();
    event->accept();
}

void LevelMeter::setLevels(double left, double right) {
    bool changed = false;
    const double levels[2] = {left, right};
    for (int c = 0; c < m_channels; ++c) {
        // The clip flag latches: only clearClip() or a change of channels clears it.
        if (levels[c] >= ClipLevel && !m_clipped[c]) {
            m_clipped[c] = true;
            changed = true;
        }
        const int bar = pixelsFor(levels[c]);
        int hold = m_hold[c];
        // The hold rises with the bar at once; while the bar stays lower it ages, and on the
        // eleventh such update it drops to the bar.
        if (bar >= hold || ++m_holdAge[c] > HoldUpdates) {
            hold = bar;
            m_holdAge[c] = 0;
        }
        changed = changed || bar != m_bar[c] || hold != m_hold[c];
        m_bar[c] = bar;
        m_hold[c] = hold;
    }
    if (changed)
        update();
}

void LevelMeter::clear() {
    const bool shown = m_bar[0] || m_bar[1] || m_hold[0] || m_hold[1];
    for (int c = 0; c < 2; ++c)
        m_bar[c] = m_hold[c] = m_holdAge[c] = 0;
    if (shown)
        update();
}

void LevelMeter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& p = palette();
    painter.fillRect(rect(), p.color(QPalette::Window));
    const int bars = barsHeight();
    painter.fillRect(0, 0, width(), bars, p.color(QPalette::Base));
    painter.setPen(p.color(QPalette::Mid));
    painter.drawRect(0, 0, width() - 1, bars - 1);
    // Inside the 1-pixel frame; in stereo, bars 20 high give inner 18 and rows of (18 - 1) / 2 =
    // 8.
    const int inner = bars - 2;
    const int gap = m_channels == 2 ? 1 : 0;
    const int rowHeight = (inner - gap) / m_channels;
    for (int c = 0; c < m_channels; ++c) {
        const int top = 1 + c * (rowHeight + gap);
        painter.fillRect(1, top, m_bar[c], rowHeight, p.color(QPalette::Highlight));
        if (m_hold[c] > 0)
            painter.fillRect(1 + m_hold[c] - 2, top, 2, rowHeight, p.color(QPalette::WindowText));
        if (m_clipped[c])
            painter.fillRect(width() - 1 - ClipPixels, top, ClipPixels, rowHeight, Qt::red);
    }
    // The marks cross the bars, so a level reads against them.
    for (const double db : MarksDb)
        painter.fillRect(1 + pixelsForDb(db), 1, 1, inner, p.color(QPalette::Mid));
    if (bars == height())
        return;
    QFont small = font();
    small.setBold(false);
    small.setPixelSize(std::max(height() - bars - 2, 6));
    painter.setFont(small);
    painter.setPen(p.color(QPalette::WindowText));
    const QRect strip(0, bars, width(), height() - bars);
    const auto name = [&](double db, Qt::Alignment align, const QString& text) {
        const int x = 1 + pixelsForDb(db);
        QRect box = strip;
        // The floor's name starts at its mark, 0 ends at its mark, and the others centre in a
        // 40-pixel box.
        if (align & Qt::AlignLeft)
            box.setLeft(x);
        else if (align & Qt::AlignRight)
            box.setRight(x);
        else
            box = QRect(x - 20, strip.top(), 40, strip.height());
        painter.drawText(box, int(align | Qt::AlignTop), text);
    };
    const QChar minus(0x2212);
    name(FloorDb, Qt::AlignLeft, minus + QStringLiteral("60 dBFS"));
    for (const double db : MarksDb)
        name(db, Qt::AlignHCenter, minus + QString::number(-db));
    name(0, Qt::AlignRight, QStringLiteral("0"));
}
