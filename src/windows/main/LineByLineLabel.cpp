#include "windows/main/LineByLineLabel.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>
#include <cmath>

void LineByLineLabel::setText(const QString& text) {
    const QString old = QLabel::text();
    if (text == old)
        return;
    const QStringList before = old.split(u'\n');
    const QStringList after = text.split(u'\n');
    const qsizetype count = std::max(before.size(), after.size());
    const QList<QRect> rects = lineRects(count);
    QRegion changed;
    for (qsizetype i = 0; i < count; ++i) {
        if (i >= before.size() || i >= after.size())
            changed += rects[i];
        else if (before[i] != after[i])
            changed += rects[i].adjusted(unchangedWidth(before[i], after[i]), 0, 0, 0);
    }

    // QLabel would repaint all of itself; the text is stored with updates held back.
    const bool held = testAttribute(Qt::WA_UpdatesDisabled);
    setAttribute(Qt::WA_UpdatesDisabled, true);
    QLabel::setText(text);
    setAttribute(Qt::WA_UpdatesDisabled, held);
    update(changed);
}

// How far from the left a changed line stays as it was: up to the word in which the
// two differ, less a few pixels for ink that reaches left of its glyph. A figure
// that counts on, the length in the first line, thus repaints from its digits only.
int LineByLineLabel::unchangedWidth(const QString& before, const QString& after) const {
    if (layoutDirection() != Qt::LeftToRight || !(alignment() & Qt::AlignLeft))
        return 0;
    qsizetype same = 0;
    while (same < before.size() && same < after.size() && before[same] == after[same])
        ++same;
    if (same == 0)
        return 0;
    const qsizetype wordStart = before.lastIndexOf(u' ', same - 1) + 1;
    if (wordStart <= 0)
        return 0;
    constexpr int InkReach = 3;
    const int width = fontMetrics().horizontalAdvance(before.left(wordStart)) - InkReach;
    return std::max(0, width);
}

// Where QPainter::drawText puts the lines of a left- and top-aligned text: the first
// at the top, each next one the font's leading below the one before, on a whole
// pixel. The boxes tile the label from its top down, each holding its line's ink;
// the last reaches the bottom.
QList<QRect> LineByLineLabel::lineRects(qsizetype count) const {
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QFontMetricsF metrics(font());
    const qreal leading = metrics.leading();
    const qreal lineHeight = metrics.ascent() + metrics.descent();
    QList<QRect> rects;
    rects.reserve(count);
    qreal bottom = -leading;
    int boxTop = area.top();
    for (qsizetype i = 0; i < count; ++i) {
        bottom = std::ceil(bottom + leading) + lineHeight;
        const int boxBottom = i + 1 == count ? std::max(area.bottom(), boxTop)
                                             : area.top() + static_cast<int>(std::ceil(bottom)) - 1;
        rects.append(QRect(QPoint(area.left(), boxTop), QPoint(area.right(), boxBottom)));
        boxTop = boxBottom + 1;
    }
    return rects;
}

// The top of each line, as lineRects() reckons it.
QList<int> LineByLineLabel::lineTops(qsizetype count) const {
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QFontMetricsF metrics(font());
    const qreal leading = metrics.leading();
    const qreal lineHeight = metrics.ascent() + metrics.descent();
    QList<int> tops;
    tops.reserve(count);
    qreal bottom = -leading;
    for (qsizetype i = 0; i < count; ++i) {
        const qreal top = std::ceil(bottom + leading);
        tops.append(area.top() + static_cast<int>(top));
        bottom = top + lineHeight;
    }
    return tops;
}

void LineByLineLabel::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    drawFrame(&painter);
    QStyleOption option;
    option.initFrom(this);
    const int flags = QStyle::visualAlignment(layoutDirection(), alignment()) |
                      (layoutDirection() == Qt::LeftToRight ? Qt::TextForceLeftToRight
                                                            : Qt::TextForceRightToLeft);
    const QStringList lines = text().split(u'\n');
    const QList<QRect> rects = lineRects(lines.size());
    const QList<int> tops = lineTops(lines.size());
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (tops[i] > area.bottom())
            break;
        if (!event->region().intersects(rects[i]))
            continue;
        // From the line's top to the label's bottom, so that the line is clipped
        // where the whole text would be.
        QRect box = area;
        box.setTop(tops[i]);
        style()->drawItemText(&painter, box, flags, option.palette, isEnabled(), lines[i],
                              foregroundRole());
    }
}
