/*
 * Keeps a per-user XDG autostart desktop entry that starts the program with --hidden at login, and
 * the entry file's existence is the enabled state. setEnabled writes the entry (its Exec line
 * built by execLine from the running program's path) or deletes it, and reports failures through
 * `error`.
 */
#include "app/Autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace autostart {

QString entryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/org.example.Echotrap.desktop");
}

bool enabled() {
    return QFileInfo::exists(entryPath());
}

QString execLine(const QString& program) {
    // Inside double quotes a desktop entry escapes ", `, $ and \ with a backslash;
    // the key's own escapes then double every backslash.
    QString quoted;
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    // Example: a path /opt/a$b becomes /opt/a\$b after the loop, then /opt/a\\$b here, which is
    // what the file holds.
    quoted.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    return u'"' + quoted + QStringLiteral("\" --hidden");
}

bool setEnabled(bool on, QString& error) {
    const QString path = entryPath();
    if (!on) {
        // Disabling when there is no entry counts as success.
        if (!QFileInfo::exists(path) || QFile::remove(path))
            return true;
        error = QStringLiteral("Cannot remove ") + QDir::toNativeSeparators(path);
        return false;
    }
    if (!QDir().mkpath(QFileInfo(path).path())) {
        error = QStringLiteral("Cannot create the folder ") +
                QDir::toNativeSeparators(QFileInfo(path).path());
        return false;
    }
    QSaveFile file(path);
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Echotrap\n"
                                        "Comment=Runs Echotrap's scheduled recordings from login\n"
                                        "Exec=") +
                         execLine(QCoreApplication::applicationFilePath()) +
                         QStringLiteral("\n"
                                        "Icon=echotrap\n"
                                        "Terminal=false\n"
                                        "NoDisplay=true\n"
                                        "X-GNOME-Autostart-enabled=true\n");
    // QSaveFile writes to a temporary and replaces the entry only on commit, so a failed write
    // leaves any earlier entry as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        error = QStringLiteral("Cannot write ") + QDir::toNativeSeparators(path) +
                QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}

} // namespace autostart
