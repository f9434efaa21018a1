#include "windows/main/LevelMeter.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

constexpr double FloorDb = -60.0;

} // namespace

LevelMeter::LevelMeter(QWidget* parent) : QWidget(parent) {
    // It fills its whole rectangle, so nothing behind it needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LevelMeter::setChannels(int channels) {
    channels = std::clamp(channels, 1, 2);
    if (channels == m_channels)
        return;
    m_channels = channels;
    clear();
    update();
}

int LevelMeter::pixelsFor(double level) const {
    if (level <= 0)
        return 0;
    const double db = 20 * std::log10(std::min(level, 1.0));
    const double fraction = std::clamp((db - FloorDb) / -FloorDb, 0.0, 1.0);
    return int(std::lround(fraction * (width() - 2)));
}

void LevelMeter::setLevels(double left, double right) {
    bool changed = false;
    const double levels[2] = {left, right};
    for (int c = 0; c < m_channels; ++c) {
        const int bar = pixelsFor(levels[c]);
        int hold = m_hold[c];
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
    painter.fillRect(rect(), p.color(QPalette::Base));
    painter.setPen(p.color(QPalette::Mid));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    const int inner = height() - 2;
    const int gap = m_channels == 2 ? 1 : 0;
    const int rowHeight = (inner - gap) / m_channels;
    for (int c = 0; c < m_channels; ++c) {
        const int top = 1 + c * (rowHeight + gap);
        painter.fillRect(1, top, m_bar[c], rowHeight, p.color(QPalette::Highlight));
        if (m_hold[c] > 0)
            painter.fillRect(1 + m_hold[c] - 2, top, 2, rowHeight, p.color(QPalette::WindowText));
    }
}
