/*
 * Paints the program's emblem at any size on a 256-unit design grid, paints a 32 x 32 hand cursor,
 * and packs images into Windows icon and cursor files. encodeIcon makes, for each entry, either
 * PNG bytes or a bitmap from encodeDib, then encodeDirectory writes a 6-byte header, one 16-byte
 * directory entry per image pointing at its data, and the data blobs in the same order.
 * encodeCursor uses the same directory with type 2, where the per-image planes and bits fields
 * carry the hotspot instead.
 */
#include "Art.h"

#include <QBuffer>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtEndian>

namespace {

// The emblem: a loop that has caught a sound wave, with echoes running into it.
void paintIcon(QPainter& p, int size) {
    // At 24 px and below the emblem is simplified: a larger tile, a centred, thicker loop, three
    // bars, and no gloss or echoes, which would blur at that size. The scale makes 256 units fill
    // the image; at 48 px it is 0.1875.
    const bool tiny = size <= 24;
    p.scale(size / 256.0, size / 256.0);

    const QRectF tile = tiny ? QRectF(4, 4, 248, 248) : QRectF(12, 12, 232, 232);
    const qreal radius = tiny ? 44 : 52;
    QLinearGradient back(tile.topLeft(), tile.bottomRight());
    back.setColorAt(0, QColor(0x2f, 0x57, 0x9e));
    back.setColorAt(1, QColor(0x12, 0x22, 0x48));
    p.setPen(Qt::NoPen);
    p.setBrush(back);
    p.drawRoundedRect(tile, radius, radius);
    if (!tiny) {
        QLinearGradient gloss(tile.topLeft(), QPointF(tile.left(), tile.center().y()));
        gloss.setColorAt(0, QColor(255, 255, 255, 46));
        gloss.setColorAt(1, QColor(255, 255, 255, 0));
        p.setBrush(gloss);
        p.drawRoundedRect(tile, radius, radius);
    }

    // Above 24 px the loop is moved right, to x 150, to leave room on the left for the echo arcs.
    const QPointF centre(tiny ? 128 : 150, 128);
    const qreal ringRadius = tiny ? 88 : 72;
    const qreal ringWidth = tiny ? 30 : 20;

    // Echoes running into the loop.
    if (!tiny) {
        p.setBrush(Qt::NoBrush);
        for (int i = 0; i < 2; ++i) {
            // Radii of 100 and 128, with alpha falling from 210 to 120 so the outer echo is
            // fainter. drawArc takes 1/16 degrees: start 146°, span 68°, an arc left of the loop.
            const qreal r = ringRadius + 28 + i * 28;
            p.setPen(QPen(QColor(0x9c, 0xc9, 0xff, 210 - i * 90), 13, Qt::SolidLine, Qt::RoundCap));
            p.drawArc(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), 146 * 16, 68 * 16);
        }
    }

    // The loop that has caught them.
    QLinearGradient amber(QPointF(0, centre.y() - ringRadius), QPointF(0, centre.y() + ringRadius));
    amber.setColorAt(0, QColor(0xff, 0xc8, 0x4a));
    amber.setColorAt(1, QColor(0xf2, 0x7a, 0x1a));
    p.setPen(QPen(QBrush(amber), ringWidth));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, ringRadius, ringRadius);

    // The caught wave, as bars.
    const QList<qreal> heights =
        tiny ? QList<qreal>{0.5, 1.0, 0.62} : QList<qreal>{0.36, 0.72, 1.0, 0.58, 0.3};
    const qreal barWidth = tiny ? 22 : 14;
    const qreal gap = tiny ? 12 : 9;
    // Bars are centred on the loop. With 5 bars the span is 5 * 14 + 4 * 9 = 106; with 3 bars it
    // is 3 * 22 + 2 * 12 = 90. The tallest bar is 72 * 1.05 = 75.6 units high.
    const qreal span = heights.size() * barWidth + (heights.size() - 1) * gap;
    const qreal maxHeight = ringRadius * (tiny ? 1.0 : 1.05);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    for (int i = 0; i < heights.size(); ++i) {
        const qreal h = maxHeight * heights[i];
        const QRectF bar(centre.x() - span / 2 + i * (barWidth + gap), centre.y() - h / 2, barWidth,
                         h);
        p.drawRoundedRect(bar, barWidth / 2, barWidth / 2);
    }
}

// Icon and cursor files are little-endian, so every multi-byte field goes through these.
void put16(QByteArray& out, quint16 v) {
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}
void put32(QByteArray& out, quint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// A device-independent bitmap as icon and cursor files hold it: the header gives
// twice the height, colour rows bottom-up, then the 1-bit transparency mask.
QByteArray encodeDib(const QImage& source, int depth) {
    // Pixels are read as straight ARGB32 words, so a premultiplied source is converted first.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width();
    const int h = image.height();
    // Colour rows are padded to 4 bytes: 10 px at depth 24 is 30 bytes, rounded to 32. Mask rows
    // hold 1 bit per pixel padded to 32 bits, so 48 px give 8 bytes.
    const int colourStride = ((w * depth / 8) + 3) & ~3;
    const int maskStride = ((w + 31) / 32) * 4;
    QByteArray out;
    // A 40-byte header: width, doubled height, 1 plane, bit count, no compression and the size of
    // colour plus mask; the last four fields are left zero.
    put32(out, 40);
    put32(out, w);
    put32(out, 2 * h);
    put16(out, 1);
    put16(out, depth);
    put32(out, 0);
    put32(out, (colourStride + maskStride) * h);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    for (int y = h - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        QByteArray row;
        for (int x = 0; x < w; ++x) {
            const QRgb c = line[x];
            // At depth 24, pixels with alpha under 128 are written black and set in the mask; at
            // depth 32 the colour is kept and the alpha byte follows blue, green and red.
            const bool keep = depth == 32 || qAlpha(c) >= 128;
            row.append(char(keep ? qBlue(c) : 0));
            row.append(char(keep ? qGreen(c) : 0));
            row.append(char(keep ? qRed(c) : 0));
            if (depth == 32)
                row.append(char(qAlpha(c)));
        }
        row.append(QByteArray(colourStride - row.size(), '\0'));
        out.append(row);
    }
    for (int y = h - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        QByteArray row(maskStride, '\0');
        for (int x = 0; x < w; ++x) {
            const bool transparent = depth == 32 ? qAlpha(line[x]) == 0 : qAlpha(line[x]) < 128;
            if (transparent)
                row[x / 8] = char(uchar(row[x / 8]) | (0x80 >> (x % 8)));
        }
        out.append(row);
    }
    return out;
}

// The three lists are indexed together and must be the same length. type is 1 for an icon and 2
// for a cursor.
QByteArray encodeDirectory(int type, const QList<QImage>& images, const QList<QByteArray>& data,
                           const QList<std::pair<quint16, quint16>>& planesAndBits) {
    QByteArray out;
    put16(out, 0);
    put16(out, type);
    put16(out, images.size());
    // The first image's data starts after the header and all entries: with 3 images, at 6 + 48 =
    // 54.
    quint32 offset = 6 + 16 * images.size();
    for (int i = 0; i < images.size(); ++i) {
        // Sizes of 256 and more are stored as 0, since the field is one byte.
        out.append(char(images[i].width() >= 256 ? 0 : images[i].width()));
        out.append(char(images[i].height() >= 256 ? 0 : images[i].height()));
        // Colour count and reserved byte, both zero.
        out.append(char(0));
        out.append(char(0));
        put16(out, planesAndBits[i].first);
        put16(out, planesAndBits[i].second);
        put32(out, data[i].size());
        put32(out, offset);
        offset += data[i].size();
    }
    for (const QByteArray& d : data)
        out.append(d);
    return out;
}

} // namespace

QImage drawIcon(int size) {
    // Painting is done premultiplied and the result is converted to straight ARGB32, the form
    // encodeDib and the PNG path read.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    paintIcon(p, size);
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

QImage drawHandCursor() {
    QPainterPath hand;
    // Winding fill makes the overlapping rounded rectangles one solid shape. simplified() then
    // merges them into one outline, so the stroke draws no inner edges.
    hand.setFillRule(Qt::WindingFill);
    hand.addRoundedRect(QRectF(7, 1, 4.6, 16), 2.3, 2.3);      // index finger
    hand.addRoundedRect(QRectF(11.2, 8.6, 4.3, 11), 2.1, 2.1); // middle
    hand.addRoundedRect(QRectF(15.1, 9.6, 4.1, 10), 2.0, 2.0); // ring
    hand.addRoundedRect(QRectF(18.8, 11.2, 3.8, 9), 1.9, 1.9); // little
    hand.addRoundedRect(QRectF(7, 13, 15.6, 11.5), 3.5, 3.5);  // palm
    QPainterPath thumb;
    // The thumb is built around the origin, then moved to (7.8, 18.6) and turned -38° about that
    // point.
    thumb.addRoundedRect(QRectF(-1.9, -7, 3.8, 10), 1.9, 1.9);
    QTransform turn;
    turn.translate(7.8, 18.6);
    turn.rotate(-38);
    hand.addPath(turn.map(thumb));
    // Per the header, the hotspot at (9, 0) is just above the index finger, which spans x 7 to
    // 11.6 from y 1.
    hand.addRoundedRect(QRectF(9.5, 22, 11.5, 4), 1.2, 1.2); // wrist
    hand = hand.simplified();
    // The cuff is kept apart from the hand so it gets its own fill colour.
    const QPainterPath cuff = [] {
        QPainterPath c;
        c.addRoundedRect(QRectF(9, 25.5, 12.5, 5), 1.2, 1.2);
        return c;
    }();

    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // A soft shadow keeps the hand visible on white.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 60));
    // The shadow is drawn first, 1 px right and 1.2 px down, so the outlined hand covers all of it
    // but one edge.
    p.drawPath(hand.translated(1, 1.2));
    p.drawPath(cuff.translated(1, 1.2));
    p.setPen(QPen(Qt::black, 1.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::white);
    p.drawPath(hand);
    p.setBrush(QColor(0x35, 0x84, 0xe4));
    p.drawPath(cuff);
    // Creases between the folded fingers.
    p.setPen(QPen(QColor(0, 0, 0, 150), 0.9, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(11.5, 11), QPointF(11.5, 15.5));
    p.drawLine(QPointF(15.3, 12), QPointF(15.3, 16));
    p.drawLine(QPointF(19, 13.4), QPointF(19, 17));
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

QByteArray encodeIcon(const QList<IconEntry>& entries) {
    QList<QImage> images;
    QList<QByteArray> data;
    QList<std::pair<quint16, quint16>> planesAndBits;
    for (const IconEntry& e : entries) {
        images << e.image;
        // The PNG path stores the image as is; the DIB path uses the entry's depth. In both cases
        // the directory records 1 plane and e.depth bits.
        if (e.png) {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            e.image.convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG");
            data << png;
        } else {
            data << encodeDib(e.image, e.depth);
        }
        planesAndBits << std::pair<quint16, quint16>(1, e.depth);
    }
    return encodeDirectory(1, images, data, planesAndBits);
}

// Cursors always store a 32-bit bitmap. The hotspot's x and y go into the directory's planes and
// bits fields.
QByteArray encodeCursor(const QImage& image, QPoint hotspot) {
    return encodeDirectory(2, {image}, {encodeDib(image, 32)},
                           {{quint16(hotspot.x()), quint16(hotspot.y())}});
}
