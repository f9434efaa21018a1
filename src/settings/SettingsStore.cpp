/*
 * Reads and writes the recorder's settings in one INI file, each key under the Echotrap group,
 * with a fresh QSettings for every key. The storedFields table ties each key to its first-run text
 * and to functions that parse the text into RecorderState, turn RecorderState back into text, and
 * check the parsed value. LoadRecorderSettings and SaveRecorderSettings walk that table in order,
 * each key as one numbered guard step. Take rules and save types are read outside the table and
 * fall back to defaults instead of throwing. A non-empty path given to setSettingsFilePath
 * redirects every later read and write.
 */
#include "settings/SettingsStore.h"

#include "app/RecorderState.h"
#include "app/ReportError.h"
#include "app/RuntimeFailure.h"
#include "app/SaveTypes.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <algorithm>

namespace {

// A function-local static, so it exists at first use whatever the order of static initialisation;
// empty means the standard location.
QString& overridePath() {
    static QString path;
    return path;
}

QString groupKey(const QString& key) {
    return QStringLiteral("Echotrap/") + key;
}

void throwUnless(const QSettings& settings, const QString& what) {
    // A FormatError only means some lines of the file did not parse; what did parse
    // is read, and a write replaces the whole file, so only access errors count.
    if (settings.status() == QSettings::AccessError)
        throw RuntimeFailure(what + QStringLiteral(" (") + settings.fileName() +
                             QStringLiteral(")"));
}

QString boolText(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace

// A set override wins; otherwise the file sits under the generic config folder at a fixed relative
// name.
QString settingsFilePath() {
    if (!overridePath().isEmpty())
        return overridePath();
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Tarnwell/Tarnwell.ini");
}

void setSettingsFilePath(const QString& path) {
    overridePath() = path;
}

// Opens the file anew on each call, so a value changed in the file since the last call is seen. A
// missing key gives defaultValue, but an unreadable file throws RuntimeFailure instead of
// returning the default.
QString ReadSetting(const QString& key, const QString& defaultValue) {
    const QSettings settings(settingsFilePath(), QSettings::IniFormat);
    throwUnless(settings, QStringLiteral("Cannot read the setting ") + key);
    const QVariant value = settings.value(groupKey(key));
    if (!value.isValid())
        return defaultValue;
    // Only a hand-edited file holds an unquoted comma, which reads back as a list.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(u',');
    return value.toString();
}

void WriteSetting(const QString& key, const QString& text) {
    // sync() writes at once so that the status shows this write's outcome; an access error then
    // throws. Each key costs one file write.
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    settings.setValue(groupKey(key), text);
    settings.sync();
    throwUnless(settings, QStringLiteral("Cannot write the setting ") + key);
}

namespace {

// The keys in the order they are read and written.
struct StoredField {
    // loadField treats a RuntimeFailure from assign as text that does not convert.
    const char16_t* key;
    QString (*defaultText)();
    void (*assign)(const QString& text);
    QString (*text)();
    bool (*valid)(); // the value assigned is one the program can use
};

bool anyValue() {
    // The check for keys where every value that parses can be used.
    return true;
}

// An exact match against a fixed list; N comes from the array, so the lists can grow without a
// count to keep.
template <typename T, size_t N> bool oneOf(T value, const T (&allowed)[N]) {
    return std::find(std::begin(allowed), std::end(allowed), value) != std::end(allowed);
}

// The old first-run value named a folder of another system; stored by every exit
// since, it was never the user's choice.
QString wantedFileName(const QString& text) {
    // Any other text, an empty one included, is kept as it is.
    return text == QStringLiteral("C:\\record.wav") ? defaultWaveFileName() : text;
}

// Only these pass the checks: a stored 44100 loads, while 44000 is reset to the first-run 11025.
constexpr int32_t Rates[] = {6000, 8000, 11025, 22050, 44100, 48000};
constexpr int16_t ChannelCounts[] = {1, 2};
constexpr int16_t Resolutions[] = {8, 16};

// The order is both the order of loading and saving and, through stepOf, the step numbers. The
// first five entries keep steps of their own, while every entry from the sixth on shares one.
const StoredField storedFields[] = {
    {u"Rate", [] { return QStringLiteral("11025"); },
     [](const QString& t) { RecorderState.Rate = textToInt32(t); },
     [] { return QString::number(RecorderState.Rate); },
     [] { return oneOf(RecorderState.Rate, Rates); }},
    {u"Channels", [] { return QStringLiteral("1"); },
     [](const QString& t) { RecorderState.Channels = textToInt16(t); },
     [] { return QString::number(RecorderState.Channels); },
     [] { return oneOf(RecorderState.Channels, ChannelCounts); }},
    {u"Resolution", [] { return QStringLiteral("16"); },
     [](const QString& t) { RecorderState.Resolution = textToInt16(t); },
     [] { return QString::number(RecorderState.Resolution); },
     [] { return oneOf(RecorderState.Resolution, Resolutions); }},
    {u"WaveFileName", defaultWaveFileName,
     [](const QString& t) { RecorderState.WaveFileName = wantedFileName(t); },
     [] { return RecorderState.WaveFileName; }, anyValue},
    {u"WaveAutomaticSave", [] { return QStringLiteral("True"); },
     [](const QString& t) { RecorderState.WaveAutomaticSave = textToBool(t); },
     [] { return boolText(RecorderState.WaveAutomaticSave); }, anyValue},
    {u"RecordDefaultInput", [] { return QStringLiteral("False"); },
     [](const QString& t) { RecorderState.RecordDefaultInput = textToBool(t); },
     [] { return boolText(RecorderState.RecordDefaultInput); }, anyValue},
    {u"RecordProgramName", [] { return QString(); },
     [](const QString& t) { RecorderState.RecordProgramName = t; },
     [] { return RecorderState.RecordProgramName; }, anyValue},
    {u"RecordProgramBinary", [] { return QString(); },
     [](const QString& t) { RecorderState.RecordProgramBinary = t; },
     [] { return RecorderState.RecordProgramBinary; }, anyValue},
    {u"RecordCall", [] { return QStringLiteral("False"); },
     [](const QString& t) { RecorderState.RecordCall = textToBool(t); },
     [] { return boolText(RecorderState.RecordCall); }, anyValue},
};

// A stored value that does not convert or that the program cannot use: the key
// takes its first-run value, which exit then writes back, and the report says
// which key, value and file.
void loadField(const StoredField& field) {
    const QString key = QString::fromUtf16(field.key);
    // Whether assign throws or the check fails, the field then gets its first-run text, and the
    // error is thrown only after that. That first-run text must itself assign without throwing,
    // since that call is outside the try.
    const QString defaultText = field.defaultText();
    const QString text = ReadSetting(key, defaultText);
    QString reason;
    try {
        field.assign(text);
        if (!field.valid())
            reason = QStringLiteral("Value out of range");
    } catch (const RuntimeFailure& failure) {
        reason = QString::fromUtf8(failure.what());
    }
    if (reason.isEmpty())
        return;
    // Assigned before the throw so that RecorderState holds a usable value whatever the caller
    // does with the report.
    field.assign(defaultText);
    throw RuntimeFailure(reason + QStringLiteral(": ") + key + u'=' + text +
                         QStringLiteral(" in ") + settingsFilePath() + QStringLiteral("; ") +
                         defaultText + QStringLiteral(" is used instead"));
}

// The five keys of the design take even step numbers; the keys of what is recorded,
// added after them, take the odd number after the last, so the steps that follow
// keep theirs.
int stepOf(size_t field, int firstStep) {
    // With firstStep 10, fields 0 to 4 take 10, 12, 14, 16 and 18, and fields 5 to 8 all take 19.
    return field < 5 ? firstStep + 2 * int(field) : firstStep + 9;
}

} // namespace

void LoadRecorderSettings(Guard& guard, int firstStep) {
    // Each key runs as its own guard.step with its own number, so one key's throw is handed over
    // for that key alone.
    for (size_t i = 0; i < std::size(storedFields); ++i) {
        const StoredField& field = storedFields[i];
        guard.step(stepOf(i, firstStep), [&field] { loadField(field); });
    }
}

void SaveRecorderSettings() {
    // Unguarded: the first WriteSetting that throws stops the loop, and the keys after it are not
    // written.
    for (const StoredField& field : storedFields)
        WriteSetting(QString::fromUtf16(field.key), field.text());
}

void SaveRecorderSettings(Guard& guard, int firstStep) {
    // Uses the same step numbers as loading, so a key has one number both ways.
    for (size_t i = 0; i < std::size(storedFields); ++i) {
        const StoredField& field = storedFields[i];
        guard.step(stepOf(i, firstStep),
                   [&field] { WriteSetting(QString::fromUtf16(field.key), field.text()); });
    }
}

int StoredSaveType(const QString& key) {
    try {
        // A read that fails, and a negative index from saveTypeIndex, both give 0.
        return std::max(0, saveTypeIndex(ReadSetting(key, QString())));
    } catch (const RuntimeFailure&) {
        return 0;
    }
}

QString defaultWaveFileName() {
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    // The music folder when it is an existing folder, otherwise the home folder.
    const QString folder = !music.isEmpty() && QFileInfo(music).isDir() ? music : QDir::homePath();
    return QDir(folder).filePath(QStringLiteral("record.wav"));
}

QString automaticSaveFolder(const QString& waveFileName) {
    QString name = waveFileName.trimmed();
    // "~" alone or a leading "~/" becomes the home path. A name with no '/' has no folder and
    // gives an empty string. "~/rec/a.wav" and "~/rec/" both give the home path followed by
    // "/rec".
    if (name == u'~' || name.startsWith(QStringLiteral("~/")))
        name = QDir::homePath() + name.mid(1);
    if (!name.contains(u'/'))
        return QString();
    // A name that ends in a slash names the folder itself.
    if (name.endsWith(u'/'))
        return QDir::cleanPath(name);
    return QFileInfo(name).path();
}

namespace {

double storedNumber(const QString& key, double fallback, double low, double high) {
    bool ok = false;
    // Missing, unparsable or out-of-range text gives fallback; the read itself may still throw,
    // which the caller catches.
    const double value = ReadSetting(key, QString()).toDouble(&ok);
    return ok && value >= low && value <= high ? value : fallback;
}

} // namespace

TakeRules StoredTakeRules() {
    TakeRules rules;
    // Booleans are true only for the exact text "True", and unknown AfterSilence text means
    // Record. A throw from any key drops the values already read and returns the defaults.
    try {
        rules.splitAtTracks = ReadSetting(QStringLiteral("SplitAtTracks"), {}) == u"True";
        rules.startOnSound = ReadSetting(QStringLiteral("StartOnSound"), {}) == u"True";
        rules.thresholdDb =
            storedNumber(QStringLiteral("SoundLevelDb"), rules.thresholdDb, -120, 0);
        const QString after = ReadSetting(QStringLiteral("AfterSilence"), {});
        rules.afterSilence = after == u"Stop"    ? TakeRules::AfterSilence::Stop
                             : after == u"Split" ? TakeRules::AfterSilence::Split
                                                 : TakeRules::AfterSilence::Record;
        rules.silenceSeconds =
            storedNumber(QStringLiteral("SilenceSeconds"), rules.silenceSeconds, 0.1, 86400);
    } catch (const RuntimeFailure&) {
        return {};
    }
    return rules;
}

void StoreTakeRules(const TakeRules& rules) {
    // Writes the same text forms StoredTakeRules reads back. Nothing is caught, so a failed write
    // throws to the caller and the keys after it keep their old values.
    WriteSetting(QStringLiteral("SplitAtTracks"), boolText(rules.splitAtTracks));
    WriteSetting(QStringLiteral("StartOnSound"), boolText(rules.startOnSound));
    WriteSetting(QStringLiteral("SoundLevelDb"), QString::number(rules.thresholdDb));
    WriteSetting(QStringLiteral("AfterSilence"),
                 rules.afterSilence == TakeRules::AfterSilence::Stop    ? QStringLiteral("Stop")
                 : rules.afterSilence == TakeRules::AfterSilence::Split ? QStringLiteral("Split")
                                                                        : QStringLiteral("Record"));
    WriteSetting(QStringLiteral("SilenceSeconds"), QString::number(rules.silenceSeconds));
}
