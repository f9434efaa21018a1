#pragma once

#include <QString>

// The XDG autostart entry that starts Echotrap hidden at login, so schedules run
// after a restart with nobody opening the window.
namespace autostart {

// $XDG_CONFIG_HOME/autostart/org.example.Echotrap.desktop
QString entryPath();
bool enabled();
// Writes or removes the entry; false, and why in `error`, when that failed.
bool setEnabled(bool on, QString& error);
// The entry's Exec line for `program` started with --hidden, quoted as desktop
// entries require.
QString execLine(const QString& program);

} // namespace autostart
