/*
 * Sets the look of the windows: the program folder with an override, the optional skin
 * (button-face colours plus a style sheet), keeping window fonts, shortening the title, and the
 * application icon. The icon is decoded once from a raw-pixel resource. Apart from the folder
 * override and the cached icon images, no state is kept between calls, and each function acts only
 * on the widgets present when it is called.
 */
#include "look/Look.h"

#include "app/Dialogs.h"
#include "app/RuntimeFailure.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPixmap>
#include <QRadioButton>
#include <QResource>
#include <QWidget>
#include <cstdint>
#include <cstring>
#include <filesystem>

namespace {

QString& folderOverride() {
    // A function-local static, so the override exists on first use; empty means no override.
    static QString folder;
    return folder;
}

void paintButtonFace(QWidget* widget) {
    QPalette palette = widget->palette();
    // The application's palette for QPushButton supplies the button-face colour. Without autofill,
    // a child widget's Window colour would not be painted.
    palette.setColor(QPalette::Window,
                     QApplication::palette("QPushButton").color(QPalette::Button));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// Option buttons, check boxes, frames and labels; text boxes, picture boxes, scroll
// bars and push buttons keep their own colours.
bool takesButtonFace(const QWidget* control) {
    return qobject_cast<const QRadioButton*>(control) || qobject_cast<const QCheckBox*>(control) ||
           qobject_cast<const QGroupBox*>(control) || qobject_cast<const QLabel*>(control);
}

void recolor(QWidget* window) {
    paintButtonFace(window);
    for (QWidget* control : window->findChildren<QWidget*>())
        if (takesButtonFace(control))
            paintButtonFace(control);
}

} // namespace

QString programFolder() {
    if (!folderOverride().isEmpty())
        return folderOverride();
    return QCoreApplication::applicationDirPath();
}

void setProgramFolder(const QString& folder) {
    folderOverride() = folder;
}

QString productTitle() {
    return QStringLiteral("Echotrap");
}

void ApplySkin(QWidget* mainWindow) {
    const QString path = programFolder() + QStringLiteral("/x/o.cjs");
    std::error_code error;
    // A missing skin returns with nothing recoloured, and the error_code overload keeps the check
    // from throwing. Recolouring comes before the open, so a skin that fails to open still leaves
    // the window recoloured.
    if (!std::filesystem::is_regular_file(QFile::encodeName(path).toStdString(), error))
        return;
    recolor(mainWindow);
    QFile skin(path);
    if (!skin.open(QIODevice::ReadOnly))
        throw RuntimeFailure(
            QStringLiteral("Cannot load the skin %1: %2").arg(path, skin.errorString()));
    mainWindow->setStyleSheet(QString::fromUtf8(skin.readAll()));
}

void RecolorControls(QWidget* window) {
    recolor(window);
}

void keepWindowFont(QWidget* window) {
    for (QWidget* child : window->findChildren<QWidget*>()) {
        // findChildren lists each parent before its descendants, so a nested control copies a
        // parent font that has already been set.
        if (!child->testAttribute(Qt::WA_SetFont))
            child->setFont(child->parentWidget()->font());
    }
}

QString shortenTitle(const QString& title) {
    constexpr qsizetype limit = 40;
    QString text = title;
    while (text.size() > limit) {
        // For example, 50 characters with blanks at 30 and 45 give 45 characters, then 30.
        const qsizetype blank = text.lastIndexOf(u' ');
        if (blank < 0) {
            // Never leave half of a surrogate pair behind.
            text.truncate(text.at(limit - 1).isHighSurrogate() ? limit - 1 : limit);
            break;
        }
        text.truncate(blank);
    }
    return text;
}

void ShortenTitle() {
    setApplicationTitle(shortenTitle(productTitle()));
}

namespace {

// Every picture of the icon's files, decoded when the program was built (by
// tools/icon-pixels): for each, width, height, format and bytes per line, then its
// lines. Inflating the largest PNG was most of the icon's cost at start-up.
QList<QImage> readApplicationIcon() {
    const QByteArray data =
        QResource(QStringLiteral(":/echotrap/icons/echotrap.pixels")).uncompressedData();
    QList<QImage> images;
    qsizetype at = 0;
    std::int32_t header[4];
    // Stops once fewer than 16 header bytes remain, or on a bad header or short data, and keeps
    // the pictures read so far.
    while (data.size() - at >= qsizetype(sizeof header)) {
        std::memcpy(header, data.constData() + at, sizeof header);
        at += sizeof header;
        const auto [width, height, format, bytesPerLine] = header;
        QImage image(width, height, static_cast<QImage::Format>(format));
        const qsizetype size = qsizetype(bytesPerLine) * height;
        // Lines are copied as one block, so the stored stride must equal QImage's own.
        if (image.isNull() || image.bytesPerLine() != bytesPerLine || data.size() - at < size)
            break;
        std::memcpy(image.bits(), data.constData() + at, size_t(size));
        at += size;
        images.append(image);
    }
    return images;
}

} // namespace

QIcon applicationIcon() {
    // Every window asks.
    static const QList<QImage> images = readApplicationIcon();
    QIcon icon;
    for (const QImage& image : images)
        icon.addPixmap(QPixmap::fromImage(image));
    return icon;
}
