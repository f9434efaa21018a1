#pragma once

#include "platform/mci/SoundTags.h"
#include "recorder/SoundGate.h"

#include <QString>
#include <optional>

// `echotrap record [options] FILE`: a take with no window and no display,
// through the same recorder, spool, recovery journal and atomic save.
struct RecordOptions {
    std::optional<double> durationSeconds;
    std::optional<QString> until; // HH:MM or HH:MM:SS, local time
    bool recordDefaultInput = false;
    bool recordCall = false; // what the computer plays and the default input, mixed
    // One program only: its name and binary as the list of programs shows them.
    QString programName;
    QString programBinary;
    int rate = 44100;
    int channels = 2;
    int bits = 16;
    bool replace = false; // an existing FILE may be replaced without asking
    mci::SoundTags tags;  // written into the saved file
    SilenceRules silence;
    bool splitAtTracks = false; // a file per track the media player announces
    QString file;
};

// FILE with its strftime fields (%F, %H...) filled in for `moment`, seconds
// since the epoch, in local time; FILE itself when it holds no %.
QString expandFileName(const QString& file, qint64 moment);

// Reads the words after "record"; nothing, with `error` set to one line, when
// they do not make a take.
std::optional<RecordOptions> parseRecordOptions(int argc, char** argv, QString& error);

// The whole command; `argv[1]` is "record". Returns the exit status.
int runRecordCommand(int argc, char** argv);

extern const char* const RecordUsage;
