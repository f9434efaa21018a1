#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>

// The one record shared by every window and the capture engine for the whole run.
// Plain fields named as the windows and the engine speak of them; no accessors, on
// purpose: every handler reads and writes the one record directly.
struct RecorderStateRecord {
    // Mirrors of the five stored settings. They start at the store's defaults: a
    // stored value that does not convert at start-up leaves its field as it was, and
    // a zero would be refused by the device and written back at exit.
    int32_t Rate = 11025;
    int16_t Channels = 1;
    int16_t Resolution = 16;
    QString WaveFileName = QStringLiteral("C:\\record.wav");
    bool WaveAutomaticSave = true;
    // False records what the computer plays (the default output's monitor).
    bool RecordDefaultInput = false;
    // One program only, chosen by the name and binary the server gave it; both
    // empty when the choice is one of the above. Kept while it does not play.
    QString RecordProgramName;
    QString RecordProgramBinary;
    // A call: what the computer plays and the default input, mixed; over
    // RecordDefaultInput, under a program.
    bool RecordCall = false;

    // The device's last answers.
    QString CaptureMode;
    QString StatisticsText;

    // The deferred rename of the last save that went through a short name.
    QString SaveTargetName;
    QString SaveShortName;
    bool RenamePending = false;
};

extern RecorderStateRecord RecorderState;
