// Draws the program's pictures: the application icon, the hand cursor and the five
// help pictures, into the resources folder given on the command line.
#include "Art.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <cstdio>

namespace {

bool writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    // A short write counts as failure just like a failed open. The path is reported on stderr.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// The format comes from the argument, not the file extension. A quality of −1 leaves the writer's
// default.
bool writeImage(const QString& path, const QImage& image, const char* format, int quality = -1) {
    QImageWriter writer(path, format);
    writer.setQuality(quality);
    if (!writer.write(image)) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path),
                     qPrintable(writer.errorString()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Choosing the offscreen platform when none is set lets the tool run without a display. It
    // must happen before QGuiApplication is built, because the platform is picked then.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // QGuiApplication removes the Qt options it recognises from argc and argv, so this counts only
    // the remaining arguments.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s RESOURCES-FOLDER\n", argv[0]);
        return 2;
    }
    // The pictures must not depend on which fonts a machine happens to have.
    if (QFontInfo(QFont(QStringLiteral("Liberation Sans"))).family() !=
        QStringLiteral("Liberation Sans")) {
        std::fprintf(stderr, "Liberation Sans is missing (fonts-liberation)\n");
        return 1;
    }

    const QDir out(QString::fromLocal8Bit(argv[1]));
    for (const char* sub : {"icons", "cursors", "help"})
        out.mkpath(QString::fromLatin1(sub));

    bool ok = true;
    // `ok &=` lets every remaining file still be attempted after a failure. The exit status is 1
    // if any write failed.
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        ok &= writeImage(out.filePath(QStringLiteral("icons/echotrap-%1.png").arg(size)),
                         drawIcon(size), "png");
    ok &= writeFile(out.filePath(QStringLiteral("icons/echotrap.ico")),
                    encodeIcon({{drawIcon(32), 24, false},
                                {drawIcon(48), 32, false},
                                {drawIcon(128), 32, false},
                                {drawIcon(256), 32, true}}));
    ok &= writeFile(out.filePath(QStringLiteral("cursors/HAND-M.CUR")),
                    encodeCursor(drawHandCursor(), handHotspot));

    const QList<QImage> pictures = drawHelpPictures();
    for (int i = 0; i < pictures.size(); ++i)
        ok &= writeImage(out.filePath(QStringLiteral("help/step%1.jpg").arg(i + 1)),
                         pictures[i].convertToFormat(QImage::Format_RGB888), "jpeg", 92);
    return ok ? 0 : 1;
}
