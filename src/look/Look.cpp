#include "look/Look.h"

#include "app/Dialogs.h"
#include "app/RuntimeFailure.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QRadioButton>
#include <QWidget>
#include <algorithm>
#include <filesystem>

namespace {

QString& folderOverride() {
    static QString folder;
    return folder;
}

void paintButtonFace(QWidget* widget) {
    QPalette palette = widget->palette();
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
        if (!child->testAttribute(Qt::WA_SetFont))
            child->setFont(child->parentWidget()->font());
    }
}

QString shortenTitle(const QString& title) {
    constexpr qsizetype limit = 40;
    QString text = title;
    while (text.size() > limit) {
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

// Every picture of the icon's files, as QIcon would read them from the files.
QList<QImage> decodeApplicationIcon() {
    QList<QImage> images;
    for (const QString& path : applicationIconFiles()) {
        QImageReader reader(path);
        for (int i = 0, count = std::max(reader.imageCount(), 1); i < count; ++i) {
            QImage image;
            if ((i == 0 || reader.jumpToImage(i)) && reader.read(&image))
                images.append(image);
        }
    }
    return images;
}

} // namespace

QStringList applicationIconFiles() {
    return {QStringLiteral(":/echotrap/icons/echotrap.ico"),
            QStringLiteral(":/echotrap/icons/echotrap-16.png"),
            QStringLiteral(":/echotrap/icons/echotrap-24.png")};
}

QIcon applicationIcon() {
    // Decoding the largest picture is most of the cost, and every window asks.
    static const QList<QImage> images = decodeApplicationIcon();
    QIcon icon;
    for (const QImage& image : images)
        icon.addPixmap(QPixmap::fromImage(image));
    return icon;
}
