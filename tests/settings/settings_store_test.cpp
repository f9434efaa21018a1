/*
 * Tests loading and saving the recorder's settings in the store file set up by StoreFixture. It
 * covers defaults on an empty store, exact round trips of text, the first-run wave file name taken
 * from the desktop's music folder, and how a bad value, a failed write or a failed read is
 * reported for each key. Load and save take a Guard named after the calling handler plus a first
 * step number. Each report is compared with errorReportText for that name and the step of the key
 * concerned. RecorderState is the global that loading fills and saving reads, so cases preset it
 * to tell loaded values from kept ones.
 */
#include "StoreFixture.h"

#include "app/ReportError.h"
#include "app/RuntimeFailure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <tuple>

namespace {

using Five = std::tuple<int32_t, int16_t, int16_t, QString, bool>;

// Packs the five fields filled by the first five keys so one EXPECT_EQ compares them all.
Five stateFive() {
    return {RecorderState.Rate, RecorderState.Channels, RecorderState.Resolution,
            RecorderState.WaveFileName, RecorderState.WaveAutomaticSave};
}

// The store keys in the order load and save handle them; stepOf and the per-key report checks
// index into this list.
const QStringList keys = {"Rate",
                          "Channels",
                          "Resolution",
                          "WaveFileName",
                          "WaveAutomaticSave",
                          "RecordDefaultInput",
                          "RecordProgramName",
                          "RecordProgramBinary",
                          "RecordCall"};

// The design's five keys take every other step; the keys of what is recorded,
// added after them, the odd step after the last.
int stepOf(int firstStep, int key) {
    // With first step 128: Rate is 128, Channels 130, Resolution 132, WaveFileName 134,
    // WaveAutomaticSave 136, and each of the last four keys 137.
    return key < 5 ? firstStep + 2 * key : firstStep + 9;
}

} // namespace

class SettingsStoreTest : public StoreFixture {};

TEST_F(SettingsStoreTest, EmptyStoreLoadsDefaultsAndSavingWritesThemToDisk) {
    Guard guard("Form1.Form_Load");
    LoadRecorderSettings(guard, 128);
    EXPECT_EQ(stateFive(), Five(11025, 1, 16, defaultWaveFileName(), true));
    EXPECT_TRUE(m_dialogs.shown.isEmpty());
    EXPECT_FALSE(QFile::exists(storePath())) << "reading must not create the store";

    SaveRecorderSettings();
    // Booleans are written as True or False.
    EXPECT_EQ(storedFive(), QStringList({"11025", "1", "16", defaultWaveFileName(), "True"}));

    QFile file(storePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // The file holds an [Echotrap] section with key=value lines.
    EXPECT_TRUE(lines.contains("[Echotrap]"));
    EXPECT_TRUE(lines.contains("Rate=11025"));
    EXPECT_TRUE(lines.contains("WaveAutomaticSave=True"));
}

// A new user records what the computer plays; the choice of the default input is
// kept, and a value that does not convert gives the new user's choice.
TEST_F(SettingsStoreTest, RecordedSourceKey) {
    // before presets RecordDefaultInput so a kept value would show. failedStep is stepOf(128, 5) =
    // 137 for a value that does not convert.
    const struct {
        const char* text; // nullptr: the key is absent
        bool before;
        bool loaded;
        int failedStep;
        const char* saved;
    } cases[] = {
        {nullptr, false, false, 0, "False"},   {"True", false, true, 0, "True"},
        {"False", true, false, 0, "False"},    {"maybe", true, false, 137, "False"},
        {"maybe", false, false, 137, "False"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "absent");
        // Each case gets its own file, so a key written by one case cannot reach the next; the
        // path is set back after the loop.
        const QString path = storePath() + QString::number(&c - cases) + ".ini";
        setSettingsFilePath(path);
        if (c.text)
            WriteSetting("RecordDefaultInput", c.text);
        RecorderState.RecordDefaultInput = c.before;
        m_dialogs.clear();
        Guard guard("Form1.Form_Load");
        LoadRecorderSettings(guard, 128);
        EXPECT_EQ(RecorderState.RecordDefaultInput, c.loaded);
        EXPECT_EQ(m_dialogs.messageTexts().size(), c.failedStep ? 1 : 0);
        // The description is empty here, so only the trailing part of the report is compared.
        if (c.failedStep)
            EXPECT_TRUE(m_dialogs.messageTexts()[0].endsWith(
                errorReportText("Form1.Form_Load", "", c.failedStep)));
        // Saving writes the loaded value back, so a refused "maybe" is replaced by False on disk.
        SaveRecorderSettings();
        EXPECT_EQ(ReadSetting("RecordDefaultInput", "<absent>"), c.saved);
    }
    setSettingsFilePath(storePath());
}

// record.wav in the folder the desktop names for music, else in the home folder.
TEST_F(SettingsStoreTest, FirstRunFileNameIsInTheMusicFolder) {
    QTemporaryDir home;
    const QByteArray previousHome = qgetenv("HOME");
    // HOME points at a fresh temporary folder so every expected name lies under it; the old value
    // is put back at the end.
    qputenv("HOME", home.path().toUtf8());
    const QString userDirs = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + "/user-dirs.dirs";
    // A named folder that does not exist is not replaced by Music, and "$HOME/", which names home
    // itself, puts the file directly in home.
    const struct {
        const char* named; // what the desktop's user-dirs.dirs names; nullptr: no file
        const char* made;  // the folder that exists below home; nullptr: none
        const char* expected;
    } cases[] = {
        {nullptr, nullptr, "record.wav"},
        {nullptr, "Music", "Music/record.wav"},
        {"$HOME/Musik", "Musik", "Musik/record.wav"},
        {"$HOME/Musik", "Music", "record.wav"},
        {"$HOME/", nullptr, "record.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.named ? c.named : "none") + ", " + (c.made ? c.made : "none"));
        // Every case starts with no user-dirs file and neither candidate folder.
        QFile::remove(userDirs);
        if (c.named) {
            QDir().mkpath(QFileInfo(userDirs).path());
            QFile file(userDirs);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray("XDG_MUSIC_DIR=\"") + c.named + "\"\n");
        }
        for (const char* folder : {"Music", "Musik"})
            QDir(home.filePath(folder)).removeRecursively();
        if (c.made)
            QDir(home.path()).mkdir(c.made);
        EXPECT_EQ(defaultWaveFileName(), home.filePath(c.expected));
    }
    QFile::remove(userDirs);

    // The old first-run value named another system's folder: it loads as the new one.
    WriteSetting("WaveFileName", "C:\\record.wav");
    Guard guard("Form1.Form_Load");
    LoadRecorderSettings(guard, 128);
    EXPECT_EQ(RecorderState.WaveFileName, home.filePath("record.wav"));
    qputenv("HOME", previousHome);
}

TEST(AutomaticSaveFolder, IsTheFolderTheFileNameNames) {
    // A name with no '/' has no folder, so the C: form also gives the empty string. A trailing
    // slash names the folder itself, ~ stands for the home folder, and surrounding spaces are
    // trimmed.
    const struct {
        QString fileName;
        QString folder;
    } cases[] = {
        {"record.wav", ""},
        {"", ""},
        {"C:\\record.wav", ""},
        {"/srv/takes/record.wav", "/srv/takes"},
        {"/srv/takes/", "/srv/takes"},
        {"takes/record.wav", "takes"},
        {"~/record.wav", QDir::homePath()},
        {"~/Music/x.wav", QDir::homePath() + "/Music"},
        {"  /srv/x.wav ", "/srv"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(automaticSaveFolder(c.fileName), c.folder) << c.fileName.toStdString();
}

TEST_F(SettingsStoreTest, TextComesBackExactlyAsWritten) {
    // The texts hold backslashes, separators, quotes, a leading @, padding, non-ASCII letters, a
    // boolean word and a line break. Both stored() and ReadSetting must return each one unchanged.
    const QStringList texts = {"C:\\record.wav",
                               "\\\\server\\share\\a.wav",
                               "",
                               "a,b",
                               "1, 2",
                               "say \"hi\"",
                               "x;y=z",
                               "@Variant(x)",
                               "@",
                               " padded ",
                               "Grüße ё.wav",
                               "True",
                               "line\nbreak"};
    for (const QString& text : texts) {
        WriteSetting("WaveFileName", text);
        EXPECT_EQ(stored("WaveFileName"), text);
        EXPECT_EQ(ReadSetting("WaveFileName", "default"), text);
    }
    EXPECT_EQ(ReadSetting("Rate", "11025"), "11025") << "absent key gives the default";
}

// One case: the key given a test value, that value, the five fields expected after loading, and
// the step and reason expected in the report.
struct LoadCase {
    QString key;
    QString text;
    Five expected;
    int failedStep; // 0: nothing reported
    QString description;
};

// RecorderState before loading: a value no key holds, to tell kept from loaded.
const Five previous{1, 7, 3, "previous", true};

// A value that does not convert or that the program cannot use: the key takes its
// first-run value, and the report names the key, the value and the file.
TEST_F(SettingsStoreTest, EachKeyConvertsOrIsReportedAtItsOwnStep) {
    // The reasons used in reports: a type mismatch for text that is not a number or boolean,
    // overflow for a number too wide for its field, and the range text for a number the field
    // refuses.
    const QString mismatch = failures::typeMismatch();
    const QString overflow = failures::overflow();
    const QString range = "Value out of range";
    const QString name = "/home/u/rec.wav";
    // 2147483648 is one past the largest int32, so Rate overflows; 70000 is past the largest
    // int16, so Channels overflows. WaveAutomaticSave accepts True and -1 as true and False and 0
    // as false in any letter case, and refuses yes at step 136. An empty WaveFileName is accepted.
    const QList<LoadCase> cases = {
        {"Rate", "22050", {22050, 2, 8, name, false}, 0, {}},
        {"Rate", "48000", {48000, 2, 8, name, false}, 0, {}},
        {"Rate", "12345", {11025, 2, 8, name, false}, 128, range},
        {"Rate", "-1", {11025, 2, 8, name, false}, 128, range},
        {"Rate", "2147483648", {11025, 2, 8, name, false}, 128, overflow},
        {"Channels", "abc", {44100, 1, 8, name, false}, 130, mismatch},
        {"Channels", "70000", {44100, 1, 8, name, false}, 130, overflow},
        {"Channels", "3", {44100, 1, 8, name, false}, 130, range},
        {"Resolution", "", {44100, 2, 16, name, false}, 132, mismatch},
        {"Resolution", "12", {44100, 2, 16, name, false}, 132, range},
        {"WaveFileName", "", {44100, 2, 8, "", false}, 0, {}},
        {"WaveAutomaticSave", "false", {44100, 2, 8, name, false}, 0, {}},
        {"WaveAutomaticSave", "0", {44100, 2, 8, name, false}, 0, {}},
        {"WaveAutomaticSave", "TRUE", {44100, 2, 8, name, true}, 0, {}},
        {"WaveAutomaticSave", "-1", {44100, 2, 8, name, true}, 0, {}},
        {"WaveAutomaticSave", "yes", {44100, 2, 8, name, true}, 136, mismatch},
    };
    // The first-run value that each refused key falls back to. WaveFileName has none because no
    // case refuses it.
    const QMap<QString, QString> firstRun = {
        {"Rate", "11025"}, {"Channels", "1"}, {"Resolution", "16"}, {"WaveAutomaticSave", "True"}};
    for (const LoadCase& c : cases) {
        SCOPED_TRACE((c.key + "=" + c.text).toStdString());
        // The baseline values differ from the first-run values, and previous differs from both in
        // the numeric and name fields, so each field shows where it came from.
        const QStringList baseline = {"44100", "2", "8", name, "False", "False", "", "", "False"};
        for (int i = 0; i < keys.size(); ++i)
            WriteSetting(keys[i], keys[i] == c.key ? c.text : baseline[i]);
        std::tie(RecorderState.Rate, RecorderState.Channels, RecorderState.Resolution,
                 RecorderState.WaveFileName, RecorderState.WaveAutomaticSave) = previous;
        m_dialogs.clear();

        Guard guard("Form1.Form_Load");
        LoadRecorderSettings(guard, 128);

        EXPECT_EQ(stateFive(), c.expected);
        // For example, Rate=12345 expects "Value out of range: Rate=12345 in <store path>; 11025
        // is used instead".
        const QString description = c.description + ": " + c.key + "=" + c.text + " in " +
                                    storePath() + "; " + firstRun.value(c.key) + " is used instead";
        const QStringList expectedBoxes =
            c.failedStep == 0
                ? QStringList()
                : QStringList{errorReportText("Form1.Form_Load", description, c.failedStep)};
        EXPECT_EQ(m_dialogs.messageTexts(), expectedBoxes);
        // Exit writes the good value, so the report does not come back.
        SaveRecorderSettings();
        if (c.failedStep != 0)
            EXPECT_EQ(ReadSetting(c.key, "<absent>"), firstRun.value(c.key));
    }
}

TEST_F(SettingsStoreTest, FailingWriteThrowsAndGuardedSaveReportsEveryKeyInOrder) {
    makeStoreUnwritable();
    EXPECT_THROW(WriteSetting("Rate", "44100"), RuntimeFailure);
    EXPECT_THROW(SaveRecorderSettings(), RuntimeFailure);

    Guard guard("Form2.Form_QueryUnload");
    // Under the guard, each failing key is reported instead of thrown, at steps 100, 102, 104, 106
    // and 108, then 109 for each of the last four keys.
    SaveRecorderSettings(guard, 100);

    const QStringList texts = m_dialogs.messageTexts();
    ASSERT_EQ(texts.size(), keys.size());
    for (int i = 0; i < keys.size(); ++i) {
        EXPECT_TRUE(texts[i].startsWith("Cannot write the setting " + keys[i] + " "))
            << texts[i].toStdString();
        EXPECT_TRUE(
            texts[i].endsWith(errorReportText("Form2.Form_QueryUnload", "", stepOf(100, i))));
    }
}

TEST_F(SettingsStoreTest, UnreadableStoreIsReportedPerKeyAndKeepsTheFields) {
    ASSERT_TRUE(QDir().mkpath(storePath())); // a folder where the file should be
    std::tie(RecorderState.Rate, RecorderState.Channels, RecorderState.Resolution,
             RecorderState.WaveFileName, RecorderState.WaveAutomaticSave) = previous;

    Guard guard("Form1.PushButton2_Click");
    // With nothing readable, every field keeps its preset value, and the reports run at steps 120,
    // 122, 124, 126 and 128, then 129.
    LoadRecorderSettings(guard, 120);

    EXPECT_EQ(stateFive(), previous);
    const QStringList texts = m_dialogs.messageTexts();
    ASSERT_EQ(texts.size(), keys.size());
    for (int i = 0; i < keys.size(); ++i) {
        EXPECT_TRUE(texts[i].startsWith("Cannot read the setting " + keys[i] + " "));
        EXPECT_TRUE(
            texts[i].endsWith(errorReportText("Form1.PushButton2_Click", "", stepOf(120, i))));
    }
}
