#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPoint>

QList<QImage> drawHelpPictures();
QImage drawIcon(int size);
QImage drawHandCursor(); // 32 x 32
inline constexpr QPoint handHotspot{9, 0};

// Windows icon and cursor files. depth 24 keeps a colour image with a 1-bit mask,
// 32 keeps the alpha channel; png stores the entry as PNG (for 256 x 256).
struct IconEntry {
    QImage image;
    int depth = 32;
    bool png = false;
};
QByteArray encodeIcon(const QList<IconEntry>& entries);
QByteArray encodeCursor(const QImage& image, QPoint hotspot);
