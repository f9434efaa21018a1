#pragma once

#include "recorder/SoundGate.h"

#include <QDateTime>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// A take that starts and ends on its own, once or again and again, in local
// time. Each occurrence starts at the schedule's time of day on its day, so a
// daylight-saving change neither skips nor doubles one; a length in seconds is
// real time, an end is a local time.
struct Schedule {
    QDateTime start; // local: the first occurrence
    std::optional<qint64> seconds;
    std::optional<QDateTime> end; // local; when no length is given
    bool daily = false;
    // Weekdays of a weekly schedule, Monday first; none repeats never (or daily).
    bool weekdays[7] = {};
    QString folder;
    int type = 0; // index into saveTypes()
    // Its own format, whatever the settings window holds.
    int rate = 44100;
    int channels = 2;
    int bits = 16;
    // What it records: none given takes the settings window's choice; one program
    // is named as the server names it.
    std::optional<bool> recordDefaultInput;
    bool recordCall = false; // what the computer plays and the default input
    QString programName;
    QString programBinary;
    // Waits for sound, stops after silence or splits at silences; off unless its
    // group says so.
    SilenceRules silence;
    // A file per track of the player that plays, named by it.
    bool splitAtTracks = false;
    // What became of its last occurrence ("recorded as FILE", "missed", "failed: why").
    QString outcome;
    QString group; // "Schedule1": where it is stored
    // The day of the last occurrence started, skipped or reported as missed: a
    // day has one occurrence at most, and an autumn change makes its time of day
    // name two moments.
    QDate handled;

    struct Occurrence {
        QDateTime start;
        QDateTime end;
        bool operator==(const Occurrence&) const = default;
    };
    bool repeats() const;
    // The first occurrence that has not ended at `moment`; none when the schedule
    // is over.
    std::optional<Occurrence> current(const QDateTime& moment) const;
    // The last occurrence that ended at or before `moment`.
    std::optional<Occurrence> lastEnded(const QDateTime& moment) const;
    // The occurrence that starts on `date`, if the schedule has one that day.
    std::optional<Occurrence> on(const QDate& date) const;

    // "Daily", "Never" or "Mon,Wed,Fri", as the settings file holds it.
    QString repeatText() const;
    // "what this computer plays", "the default input", "the program NAME"; empty
    // when it takes the settings window's choice.
    QString sourceText() const;
    // "44100 Hz, stereo, 16 bits"
    QString formatText() const;
};

// The rates, channel counts and bits a schedule may name.
bool scheduleFormatAllowed(int rate, int channels, int bits);

// Reads [Schedule1], [Schedule2], ... of the settings file; a group that does
// not make a schedule is left out and named in `problems`.
std::vector<Schedule> readSchedules(QSettings& settings, QStringList& problems);
// Replaces every schedule group with these, numbered from 1.
void writeSchedules(QSettings& settings, std::vector<Schedule>& schedules);
// Parses the keys of the group `settings` is in; nothing (and why) when they do
// not make a schedule. `defaultType` serves when it names no type.
std::optional<Schedule> scheduleFromSettings(QSettings& settings, int defaultType,
                                             QString& problem);
