/*
 * Tests modWave's file helpers inside a QTemporaryDir: blank detection, existence checks, two
 * delete routines, GetShortName and CompletePendingRename. write creates any missing parent
 * folders and a file with the given bytes, and content reads a file back, giving empty bytes if it
 * cannot be opened. Boxes from the helpers are collected by ScriptedDialogs, and most tests expect
 * none.
 */
#include <gtest/gtest.h>

#include "QtPrinting.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <filesystem>

#include "ScriptedDialogs.h"
#include "app/RecorderState.h"
#include "app/RuntimeFailure.h"
#include "engine/modWave.h"

namespace {

namespace fs = std::filesystem;

class FileUtilities : public ::testing::Test {
protected:
    void SetUp() override {
        RecorderState = {};
        // Every test writes below this folder, so a failed creation stops the test.
        ASSERT_TRUE(folder.isValid());
    }

    QString write(const QString& name, const QByteArray& content = "data") {
        const QString path = folder.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }
    static QByteArray content(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir folder;
    ScriptedDialogs boxes;
};

TEST_F(FileUtilities, ContainsSpaceMeansTheBlankOnly) {
    EXPECT_TRUE(modWave::ContainsSpace("new take.wav"));
    EXPECT_TRUE(modWave::ContainsSpace(" "));
    // Only the blank U+0020 counts: tab, no-break space, newline and empty text do not.
    for (const QString& text : QStringList{"a\tb", "a\u00a0b", "a\nb", "", "rec.wav"})
        EXPECT_FALSE(modWave::ContainsSpace(text)) << text.toStdString();
}

TEST_F(FileUtilities, FileExists) {
    const QString file = write("rec.wav");
    EXPECT_TRUE(modWave::FileExists(file));
    EXPECT_TRUE(modWave::FileExists(folder.path()));
    // A folder counts as existing; an empty path, a missing file and a path below a file do not.
    for (const QString& path : {QString(), folder.filePath("missing.wav"), file + "/below"})
        EXPECT_FALSE(modWave::FileExists(path)) << path.toStdString();
}

TEST_F(FileUtilities, ForcedDeleteRemovesReadOnlyFilesAndKeepsFolderPermissions) {
    const QString plain = write("plain.wav");
    const QString readOnly = write("locked/read only.wav");
    const fs::path lockedFolder = QFile::encodeName(folder.filePath("locked")).toStdString();
    fs::permissions(QFile::encodeName(readOnly).toStdString(), fs::perms::owner_read,
                    fs::perm_options::replace);
    // Removing an entry needs write permission on its folder. The folder is left with read and
    // execute only, and afterwards must show exactly those again.
    fs::permissions(lockedFolder, fs::perms::owner_read | fs::perms::owner_exec,
                    fs::perm_options::replace);

    modWave::DeleteFileForced(plain);
    modWave::DeleteFileForced(readOnly);
    // A missing file and an empty path are passed over without a box.
    modWave::DeleteFileForced(folder.filePath("missing.wav"));
    modWave::DeleteFileForced(QString());

    EXPECT_FALSE(QFile::exists(plain));
    EXPECT_FALSE(QFile::exists(readOnly));
    EXPECT_EQ(fs::status(lockedFolder).permissions(),
              fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_TRUE(boxes.shown.isEmpty());
    // Write permission is restored so QTemporaryDir can remove the folder.
    fs::permissions(lockedFolder, fs::perms::owner_all, fs::perm_options::replace);
}

TEST_F(FileUtilities, ScriptingDeleteFailsOnWhatIsNotThere) {
    const QString readOnly = write("read only.wav");
    fs::permissions(QFile::encodeName(readOnly).toStdString(), fs::perms::owner_read,
                    fs::perm_options::replace);
    modWave::DeleteFileViaScripting(readOnly);
    EXPECT_FALSE(QFile::exists(readOnly));
    for (const QString& path : {folder.filePath("missing.wav"), QString(), folder.path()})
        EXPECT_THROW(modWave::DeleteFileViaScripting(path), RuntimeFailure) << path.toStdString();
    EXPECT_TRUE(QDir(folder.path()).exists());
}

// Deleting lets queued events run first: the one place where a timer tick can
// come in the middle of a save.
TEST_F(FileUtilities, ForcedDeleteLetsQueuedEventsRun) {
    bool ran = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { ran = true; }, Qt::QueuedConnection);
    modWave::DeleteFileForced(folder.filePath("missing.wav"));
    EXPECT_TRUE(ran);
}

TEST_F(FileUtilities, ShortNameIsThePathItself) {
    const QString existing = write("My Records/old take.wav", "old");
    EXPECT_EQ(modWave::GetShortName(existing), existing);
    // The existing file's content is untouched by the query.
    EXPECT_EQ(content(existing), "old");

    // A missing file gets a placeholder for the query, removed again.
    const QString missing = folder.filePath("My Records/new take.wav");
    EXPECT_EQ(modWave::GetShortName(missing), missing);
    EXPECT_FALSE(QFile::exists(missing));

    const QString relative = "relative name.wav";
    const QString current = QDir::currentPath();
    QDir::setCurrent(folder.path());
    // A relative name is resolved against the current folder, and that folder is restored
    // afterwards.
    EXPECT_EQ(modWave::GetShortName(relative), relative);
    EXPECT_FALSE(QFile::exists(relative));
    QDir::setCurrent(current);
    EXPECT_TRUE(boxes.shown.isEmpty());
}

// Where no short form can be had, the path itself: never an empty or blank name.
TEST_F(FileUtilities, ShortNameOfAPlaceholderThatCannotBeCreated) {
    const QString path = folder.filePath("no such folder/new take.wav");
    EXPECT_EQ(modWave::GetShortName(path), path);
    // The placeholder's parent folder does not exist, so one Application Error box is shown,
    // naming GetShortName, and the path is still returned.
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].title, "Application Error");
    EXPECT_TRUE(boxes.shown[0].text.contains(
        "\r\nin Echotrap2021/08/31.modWave.GetShortName at line 108\r\r"))
        << boxes.shown[0].text.toStdString();
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(FileUtilities, ShortNameLongerThanTheAreaIsThePathItself) {
    QString path = folder.path();
    // The path is made longer than 300 characters, both for the folder itself and for a new file
    // inside it.
    while (path.size() < 300)
        path += "/a folder with a long name";
    QDir().mkpath(path);
    for (const QString& name : {path, path + "/new take.wav"}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(modWave::GetShortName(name), name);
    }
    EXPECT_FALSE(QFile::exists(path + "/new take.wav"));
}

TEST_F(FileUtilities, PendingRename) {
    struct Case {
        const char* name;
        QString shortName, targetName;
        bool pending;
        bool fails;
        QString endsAs; // the file that holds the recording afterwards
    };
    const QString same = folder.filePath("My Records/new take.wav");
    const QString shortName = folder.filePath("NEWTAK~1.WAV");
    const QString target = folder.filePath("new take.wav");
    // RenamePending is always cleared, even when the rename throws. The short name is cleared only
    // when a rename was pending, and the target name is kept. A missing short file or an empty
    // short name throws.
    const Case cases[] = {
        {"to its own name", same, same, true, false, same},
        {"to another name", shortName, target, true, false, target},
        {"not pending", shortName, target, false, false, shortName},
        {"short file missing", folder.filePath("missing.wav"), target, true, true, QString()},
        {"no short name", QString(), target, true, true, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is rebuilt for each case so no file from an earlier case remains.
        QDir(folder.path()).removeRecursively();
        QDir().mkpath(folder.path());
        // The recording is written at the short name only in cases where some file should hold it
        // afterwards.
        if (!c.endsAs.isEmpty())
            write(QDir(folder.path()).relativeFilePath(c.shortName), "recording");
        RecorderState.SaveShortName = c.shortName;
        RecorderState.SaveTargetName = c.targetName;
        RecorderState.RenamePending = c.pending;
        if (c.fails)
            EXPECT_THROW(modWave::CompletePendingRename(), RuntimeFailure);
        else
            modWave::CompletePendingRename();
        EXPECT_FALSE(RecorderState.RenamePending);
        EXPECT_EQ(RecorderState.SaveShortName, c.pending ? QString() : c.shortName);
        EXPECT_EQ(RecorderState.SaveTargetName, c.targetName);
        if (!c.endsAs.isEmpty()) {
            EXPECT_EQ(content(c.endsAs), "recording");
        }
        // The short file must be gone unless it is where the recording ends up.
        if (c.endsAs != c.shortName) {
            EXPECT_FALSE(QFile::exists(c.shortName));
        }
    }
}

} // namespace
