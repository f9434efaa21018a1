#pragma once

#include <QLabel>

// A plain-text label, aligned left and top, for text that changes a line at a time
// several times a second: setText() repaints only the lines that changed, from the
// word where they changed, and a paint
// lays out only the lines it has to draw. It looks exactly like a QLabel with the
// same text, font and style. Text set through QLabel::setText() repaints it whole.
class LineByLineLabel final : public QLabel {
public:
    using QLabel::QLabel;

    void setText(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int unchangedWidth(const QString& before, const QString& after) const;
    QList<QRect> lineRects(qsizetype count) const;
    QList<int> lineTops(qsizetype count) const;
};
