// Decodes the pictures of the icon's files at build time into the program's own
// plain format, so the program need not inflate PNG data while it starts: for each
// picture, width, height, QImage format and bytes per line (32-bit numbers in the
// machine's order), then the lines, each picture as its file's reader gives it.
// Usage: echotrap-icon-pixels OUTPUT FILE...
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSaveFile>
#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {

bool write(QSaveFile& out, const QImage& picture) {
    const std::int32_t header[] = {picture.width(), picture.height(),
                                   static_cast<std::int32_t>(picture.format()),
                                   static_cast<std::int32_t>(picture.bytesPerLine())};
    if (out.write(reinterpret_cast<const char*>(header), sizeof header) != sizeof header)
        return false;
    const auto size = static_cast<qint64>(picture.sizeInBytes());
    return out.write(reinterpret_cast<const char*>(picture.constBits()), size) == size;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: echotrap-icon-pixels OUTPUT FILE...\n");
        return 2;
    }
    QSaveFile out(QFile::decodeName(argv[1]));
    if (!out.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    for (int a = 2; a < argc; ++a) {
        QImageReader reader(QFile::decodeName(argv[a]));
        for (int i = 0, count = std::max(reader.imageCount(), 1); i < count; ++i) {
            QImage image;
            if ((i > 0 && !reader.jumpToImage(i)) || !reader.read(&image)) {
                std::fprintf(stderr, "cannot read picture %d of %s\n", i, argv[a]);
                return 1;
            }
            // The format holds no colour table.
            if (image.colorCount() > 0) {
                std::fprintf(stderr, "picture %d of %s has a colour table\n", i, argv[a]);
                return 1;
            }
            if (!write(out, image)) {
                std::fprintf(stderr, "cannot write %s\n", argv[1]);
                return 1;
            }
        }
    }
    return out.commit() ? 0 : 1;
}
