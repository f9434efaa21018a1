#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPainter>
#include <QRectF>
#include <QString>

// A small kit for clean mock screenshots: a light desktop theme, callouts, arrows.
namespace kit {

namespace colour {
inline const QColor text{0x2e, 0x34, 0x36};
inline const QColor dimText{0x6b, 0x72, 0x76};
inline const QColor window{0xf6, 0xf5, 0xf4};
inline const QColor header{0xe8, 0xe7, 0xe6};
inline const QColor line{0xcd, 0xc7, 0xc2};
inline const QColor field{0xff, 0xff, 0xff};
inline const QColor accent{0x35, 0x84, 0xe4};
inline const QColor accentDark{0x1c, 0x71, 0xd8};
inline const QColor trough{0xd3, 0xd0, 0xcc};
inline const QColor callout{0xe0, 0x1b, 0x24};
inline const QColor good{0x26, 0xa2, 0x69};
inline const QColor bad{0xc0, 0x1c, 0x28};
inline const QColor band{0x1f, 0x2d, 0x4d};
inline const QColor bandText{0xc9, 0xd3, 0xe6};
inline const QColor badge{0xf6, 0xb7, 0x3c};
inline const QColor note{0xff, 0xf4, 0xc2};
inline const QColor noteEdge{0xe5, 0xc0, 0x5c};
} // namespace colour

QFont font(qreal pixels, bool bold = false);
void text(QPainter& p, const QRectF& box, const QString& s, qreal pixels, bool bold = false,
          const QColor& colour = colour::text, int flags = Qt::AlignLeft | Qt::AlignVCenter);
qreal textWidth(const QString& s, qreal pixels, bool bold = false);

// The width and height of a help picture; the window scales it to fit.
inline constexpr qreal visibleWidth = 600;
inline constexpr qreal visibleHeight = 496;

// The instruction band across the top; returns its height.
qreal stepBand(QPainter& p, qreal width, int step, const QString& title, const QString& detail);
void desktop(QPainter& p, const QRectF& area);
// A window with a shadow and a header bar; returns its content area.
QRectF window(QPainter& p, const QRectF& frame, const QString& title);
// Tabs along the top of area; returns the rectangle of each tab.
QList<QRectF> tabs(QPainter& p, const QRectF& area, const QStringList& labels, int active);
void slider(QPainter& p, const QRectF& area, qreal fraction);
QPointF sliderKnob(const QRectF& area, qreal fraction);
void button(QPainter& p, const QRectF& box, bool pressed);
void dropdown(QPainter& p, const QRectF& box, const QString& label);
// A drop-down list opened under (or above) a field; returns the rectangle of each entry.
QList<QRectF> dropdownList(QPainter& p, const QRectF& field, const QStringList& entries,
                           int highlighted, bool above = false);

// Icons, drawn into the given square.
void speakerIcon(QPainter& p, const QRectF& box, const QColor& colour, bool muted);
void microphoneIcon(QPainter& p, const QRectF& box, const QColor& colour);
void checkIcon(QPainter& p, const QRectF& box, const QColor& colour, qreal width = 0);
void crossIcon(QPainter& p, const QRectF& box, const QColor& colour);
void lockIcon(QPainter& p, const QRectF& box, const QColor& colour);
void cardIcon(QPainter& p, const QRectF& box, const QColor& colour);

// Callouts: a numbered disc, a ring around a target, an arrow, a label, a note.
void marker(QPainter& p, const QPointF& centre, int number);
void ring(QPainter& p, const QRectF& target);
void arrow(QPainter& p, const QPointF& from, const QPointF& to, qreal bend = 0.25);
// A short caption in a pill, its left end at the given point.
void label(QPainter& p, const QPointF& left, const QString& s);
void note(QPainter& p, const QRectF& box, const QString& s, qreal pixels = 12.5);

} // namespace kit
