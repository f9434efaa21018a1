#pragma once

#include <QString>

#include "platform/mci/Mci.h"

// The texts of the boxes that end a take, as the user reads them; the tests of
// the window, the recorder and the faults compare against these.
namespace boxTexts {

// Followed by the file's name.
inline const QString Saved = QStringLiteral("Recording has been saved\r\nFilename: ");
inline const QString Ready =
    QStringLiteral("Recording is ready\r\nDon't forget to save recording...");
// Followed by the file's name.
inline const QString SaveFailed = QStringLiteral("Saving file failed, file name was: ");

inline const QString Kept = QStringLiteral("What was recorded is kept; you can play and save it.");
inline const QString ServerLost =
    QStringLiteral("Recording stopped.\r\nThe sound server went away while recording.\r\n") + Kept;
inline const QString OutputGone =
    QStringLiteral("Recording stopped: the output it recorded went away and no other output took "
                   "its place.\r\n") +
    Kept;
// A start refused because no server or input is there, in the device's own words.
inline const QString NoServerAtStart =
    QStringLiteral("Recording not possible.\r\n") +
    QString::fromStdString(mci::mciGetErrorString(mci::DeviceFailure));

} // namespace boxTexts
