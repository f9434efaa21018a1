#pragma once

#include <QString>

class Guard;

// The per-user settings store: application "Tarnwell", section "Echotrap", text
// values. Every write reaches the disk before it returns; a write that fails
// throws RuntimeFailure.
QString ReadSetting(const QString& key, const QString& defaultValue);
void WriteSetting(const QString& key, const QString& text);

// Where the store lives: an INI file in the user's configuration folder unless a
// test pointed it elsewhere.
QString settingsFilePath();
void setSettingsFilePath(const QString& path); // empty restores the default

// Reads the keys into RecorderState, one guarded step each, numbered firstStep,
// firstStep + 2, ... firstStep + 8 for the five of the design and firstStep + 9 for
// each key of what is recorded, under the guard's tag.
void LoadRecorderSettings(Guard& guard, int firstStep);
// Writes the fields in order; a failing write throws to the caller.
void SaveRecorderSettings();
// The same writes, each a guarded step numbered firstStep, firstStep + 2, ..., so a
// failing key is reported and the others are still written.
void SaveRecorderSettings(Guard& guard, int firstStep);

// A save type stored under `key` ("AutomaticSaveType" for automatic saves,
// "SaveDialogType" for the one last chosen in the save dialog), as an index into
// saveTypes(). WAV when the store names no known type or cannot be read: the
// type never keeps a recording from being saved.
int StoredSaveType(const QString& key);

// The first-run file name for automatic saves: record.wav in the desktop's Music
// folder, or in the home folder where there is none.
QString defaultWaveFileName();
// The folder the automatic save writes into, as the file-name setting names it
// ("~/" is the home folder); empty for a bare name, which means the current folder.
QString automaticSaveFolder(const QString& waveFileName);

// What the window's takes do with silence and with the player's tracks, off
// until chosen in Settings. A value the store cannot read is taken as off.
struct TakeRules {
    bool splitAtTracks = false;
    bool startOnSound = false;
    double thresholdDb = -45;
    enum class AfterSilence { Record, Stop, Split } afterSilence = AfterSilence::Record;
    double silenceSeconds = 5;
};
TakeRules StoredTakeRules();
// Writes every key of the rules; a failing write throws RuntimeFailure.
void StoreTakeRules(const TakeRules& rules);
