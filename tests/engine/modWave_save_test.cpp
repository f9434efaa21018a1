/*
 * Tests saving a take through modWave::WaveSaveAs. The Saving fixture points the device layer at a
 * fake sound server and records RecordedFrames frames of mono 8-bit 11025 Hz audio. Each test then
 * saves that take under a different name and checks three things: the written file,
 * RecorderState's rename fields, and the boxes ScriptedDialogs collected. A name containing blanks
 * leaves RenamePending set, so tests call CompletePendingRename before looking for the file under
 * that name. A separate test uses a ScriptedDevice that refuses the save, to show an existing file
 * keeps its content.
 */
#include <gtest/gtest.h>

#include "QtPrinting.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <unistd.h>

#include "FakeAudioBackend.h"
#include "ScriptedDevice.h"
#include "ScriptedDialogs.h"
#include "SoundTestSupport.h"
#include "app/RecorderState.h"
#include "engine/modWave.h"
#include "platform/mci/Mci.h"
#include "platform/mci/WaveFile.h"

namespace {

namespace fs = std::filesystem;

// 11025 / 2 is 5512.5, so 5513 frames is half a second rounded up; expectRecording demands exactly
// this count in every saved file.
constexpr int RecordedFrames = 5513;

// Gives an empty array when the file cannot be opened, so a missing file never equals non-empty
// expected content.
QByteArray content(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT_TRUE inside a void helper only returns from this helper; the calling test keeps running
// after a failed open.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Half a second recorded by the real device from the test's sound server.
class Saving : public ::testing::Test {
protected:
    // The format fields are set before OpenCaptureDevice and ConfigureCaptureFormat run;
    // expectRecording later demands the same rate and channel count back from the file.
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        RecorderState = {};
        RecorderState.Rate = 11025;
        RecorderState.Channels = 1;
        RecorderState.Resolution = 8;
        // Known earlier values let expectRenameUntouched show that a plain save leaves both names
        // alone.
        RecorderState.SaveShortName = "earlier short";
        RecorderState.SaveTargetName = "earlier target";
        // The fake server's backend must be installed before the device is opened; TearDown
        // removes it again with an empty factory.
        mci::setAudioBackendFactory(server->factory());
        modWave::OpenCaptureDevice();
        modWave::ConfigureCaptureFormat();
        modWave::StartCapture();
        // Feeds RecordedFrames frames into the running capture before it is stopped.
        server->capture(RecordedFrames);
        modWave::StopCapture();
        // No box may appear while recording, so any box a test sees came from its own save.
        ASSERT_TRUE(boxes.shown.isEmpty());
    }
    // Closes the capture before removing the backend factory, the reverse of SetUp.
    void TearDown() override {
        modWave::CloseCapture();
        mci::setAudioBackendFactory({});
    }

    // The path is streamed into the frame-count failure so a loop over several files shows which
    // one was wrong.
    void expectRecording(const QString& path) {
        const SF_INFO info = soundtest::readSamples(path).info;
        EXPECT_EQ(info.frames, RecordedFrames) << path.toStdString();
        EXPECT_EQ(info.channels, 1);
        EXPECT_EQ(info.samplerate, 11025);
    }
    // Checks that no rename is pending and both names still hold the values SetUp gave them.
    void expectRenameUntouched() {
        EXPECT_FALSE(RecorderState.RenamePending);
        EXPECT_EQ(RecorderState.SaveShortName, "earlier short");
        EXPECT_EQ(RecorderState.SaveTargetName, "earlier target");
    }
    // Hidden entries are listed too, so a leftover temporary or dot file would make the
    // folder-content checks fail.
    QStringList entries(const QString& path) const {
        return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // Created with the fixture, so it exists before SetUp hands its factory to mci.
    std::shared_ptr<mci::FakeSoundServer> server = std::make_shared<mci::FakeSoundServer>();
    // Collects what the code under test shows; tests read shown, messageTexts, waitLabels and
    // progressSeen from it.
    ScriptedDialogs boxes;
    QTemporaryDir folder;
};

// A name without blanks is written directly: true is returned, nothing is left pending and no box
// appears.
TEST_F(Saving, PlainName) {
    const QString name = folder.filePath("rec.wav");
    EXPECT_TRUE(modWave::WaveSaveAs(name));
    expectRecording(name);
    expectRenameUntouched();
    EXPECT_TRUE(boxes.shown.isEmpty());
}

// The save runs on a thread of its own: the window's thread serves its events
// meanwhile (here a timer the save waits for) and follows the progress.
TEST_F(Saving, SaveLeavesTheWindowThreadFree) {
    // The thread running the test is the window thread; any MCI command issued from it is flagged
    // below.
    const std::thread::id windowThread = std::this_thread::get_id();
    std::atomic<bool> onWindowThread{false};
    std::atomic<int> ticks{0};
    // Each MCI command the save sends waits here until the timer has fired three times, and the
    // timer only fires while the window thread runs its event loop. A command arriving on the
    // window thread itself is flagged and let through at once.
    modWave::setMciSender([&](std::string_view command, char* reply, int capacity) {
        if (std::this_thread::get_id() == windowThread)
            onWindowThread = true;
        // Only so that a window thread that never comes back fails instead of hanging.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (ticks < 3 && !onWindowThread && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // After the wait the command goes to the real mciSendString unchanged.
        return mci::mciSendString(command, reply, capacity);
    });
    // Once any tick finds no save under way it stays false, so true means every tick happened
    // during a save.
    bool underWay = true;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        underWay = underWay && modWave::SaveUnderWay();
    });
    // The timer only fires while WaveSaveAs keeps the event loop turning, since nothing else here
    // runs it.
    timer.start(1);
    // A .wav and a .flac name both go through the same threaded save.
    for (const char* file : {"rec.wav", "rec.flac"}) {
        SCOPED_TRACE(file);
        // Reset per file so each save on its own must let the timer tick three times;
        // onWindowThread is not reset, so a flag from either save fails the test.
        ticks = 0;
        boxes.clear();
        const QString name = folder.filePath(file);
        EXPECT_TRUE(modWave::WaveSaveAs(name));
        EXPECT_FALSE(onWindowThread.load());
        EXPECT_GE(ticks.load(), 3);
        EXPECT_TRUE(underWay);
        EXPECT_FALSE(modWave::SaveUnderWay());
        // Each save shows exactly one wait box, progress never goes backwards, and the final
        // progress is 1.0.
        EXPECT_EQ(boxes.waitLabels, QStringList{"Saving the recording..."});
        EXPECT_TRUE(std::is_sorted(boxes.progressSeen.begin(), boxes.progressSeen.end()));
        EXPECT_EQ(mci::saveProgress(), 1.0);
        expectRecording(name);
    }
    timer.stop();
    // An empty sender puts direct MCI calls back for later tests.
    modWave::setMciSender({});
}

// A read-only file already under the name is replaced, and no second or temporary file is left in
// the folder.
TEST_F(Saving, ReadOnlyFileOfTheNameIsReplaced) {
    const QString name = folder.filePath("rec.wav");
    writeFile(name, "old recording");
    // Only the owner may read; the save must still succeed.
    QFile::setPermissions(name, QFile::ReadOwner);
    EXPECT_TRUE(modWave::WaveSaveAs(name));
    expectRecording(name);
    EXPECT_EQ(entries(folder.path()), QStringList{"rec.wav"});
}

// A blank in both the folder and the file name, first with no file there and then with an old file
// in the way.
TEST_F(Saving, NameWithBlanksGetsItsLongNameAtTheRename) {
    QDir(folder.path()).mkdir("My Records");
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing);
        const QString name = folder.filePath("My Records/new take.wav");
        if (existing)
            writeFile(name, "old recording");
        EXPECT_TRUE(modWave::WaveSaveAs(name));
        // Right after the save the target and short name both hold the full path and a rename is
        // pending.
        EXPECT_TRUE(RecorderState.RenamePending);
        EXPECT_EQ(RecorderState.SaveTargetName, name);
        EXPECT_EQ(RecorderState.SaveShortName, name);

        // The rename leaves only the final file in the folder, clears the short name and the
        // pending flag, and keeps the target name.
        modWave::CompletePendingRename();
        expectRecording(name);
        EXPECT_EQ(entries(folder.filePath("My Records")), QStringList{"new take.wav"});
        EXPECT_FALSE(RecorderState.RenamePending);
        EXPECT_EQ(RecorderState.SaveShortName, QString());
        EXPECT_EQ(RecorderState.SaveTargetName, name);
    }
    EXPECT_TRUE(boxes.shown.isEmpty());
}

// The current folder is restored before the checks, and EXPECT failures do not return, so the
// process always gets its old folder back.
TEST_F(Saving, RelativeNameLandsInTheCurrentFolder) {
    const QString current = QDir::currentPath();
    QDir::setCurrent(folder.path());
    EXPECT_TRUE(modWave::WaveSaveAs("rec.wav"));
    EXPECT_TRUE(modWave::WaveSaveAs("new take.wav"));
    modWave::CompletePendingRename();
    QDir::setCurrent(current);
    expectRecording(folder.filePath("rec.wav"));
    expectRecording(folder.filePath("new take.wav"));
    // SaveTargetName keeps the relative name as given, not the resolved path.
    EXPECT_EQ(RecorderState.SaveTargetName, "new take.wav");
}

// Every name Linux allows saves under exactly that name, or the box says why
// before anything is written.
TEST_F(Saving, EveryNameLinuxAllows) {
    QDir(folder.path()).mkdir("a folder");
    // 251 characters plus ".wav" is 255, the Linux limit for one name component; the "a" prefix
    // below makes 256 and must fail.
    const QString longest = QString(251, u'n') + ".wav";
    struct Case {
        QString name;
        QString reason; // empty: saved
    };
    // Names made only of blanks, leading or trailing blanks, double quotes and non-ASCII text must
    // all save unchanged.
    const Case cases[] = {
        {longest, {}},
        {" leading blank.wav", {}},
        {"trailing blank.wav ", {}},
        {"  ", {}},
        {"\"quoted\" take.wav", {}},
        {"\"", {}},
        {"Grüße – 録音.wav", {}},
        {"a" + longest, "The name is longer than the file system allows"},
        {"a folder", "The name belongs to a folder, a device or a pipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        boxes.clear();
        const QString path = folder.filePath(c.name);
        // WaveSaveAs returns true exactly when the case expects no reason.
        EXPECT_EQ(modWave::WaveSaveAs(path), c.reason.isEmpty());
        // Called after every case, failures included, so a blank-containing name has its final
        // name before the file is read.
        modWave::CompletePendingRename();
        if (c.reason.isEmpty()) {
            expectRecording(path);
            EXPECT_TRUE(boxes.shown.isEmpty());
        } else {
            // A failure shows one box starting with the fixed prefix, the full path, CRLF and the
            // reason.
            ASSERT_EQ(boxes.messageTexts().size(), 1);
            EXPECT_TRUE(boxes.messageTexts()[0].startsWith(
                "Saving file failed, file name was: " + path + "\r\n" + c.reason))
                << boxes.messageTexts()[0].toStdString();
        }
    }
    // The 7 saved files plus the folder made up front give 8 entries, one fewer than the 9 cases,
    // because the over-long name left nothing.
    EXPECT_EQ(entries(folder.path()).size(), qsizetype(std::size(cases)) - 1);
}

// Three failing names: a path through a plain file, a blank-containing name under a missing
// folder, and an empty name.
TEST_F(Saving, FailedSaveTellsTheCallerAndNamesTheFile) {
    // A regular file, so no path can pass through it as a folder.
    writeFile(folder.filePath("plainfile"), "not a folder");
    struct Case {
        QString name;
        QStringList boxes; // the error report is matched by its start
        bool pending;
    };
    const QString plain = folder.filePath("plainfile/rec.wav");
    const QString blanks = folder.filePath("no such folder/new take.wav");
    // Only the blank-containing name shows an extra box before the save-failure box, starting with
    // the system's "No such file or directory" text, and it alone leaves RenamePending set.
    const Case cases[] = {
        {plain, {"Saving file failed, file name was: " + plain}, false},
        {blanks,
         {"No such file or directory\r\nin Echotrap2021/08/31.modWave.GetShortName at line 108",
          "Saving file failed, file name was: " + blanks},
         true},
        {QString(), {"Saving file failed, file name was: "}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        boxes.clear();
        // Cleared per case so the pending check reflects only this save.
        RecorderState.RenamePending = false;
        EXPECT_FALSE(modWave::WaveSaveAs(c.name));
        const QStringList shown = boxes.messageTexts();
        ASSERT_EQ(shown.size(), c.boxes.size());
        for (qsizetype i = 0; i < shown.size(); ++i)
            EXPECT_TRUE(shown[i].startsWith(c.boxes[i])) << shown[i].toStdString();
        EXPECT_EQ(RecorderState.RenamePending, c.pending);
    }
    // The short name is never empty: the path itself where no short form exists.
    EXPECT_EQ(RecorderState.SaveShortName, blanks);
    // No failed save leaves anything behind; only the plain file remains.
    EXPECT_EQ(entries(folder.path()), QStringList{"plainfile"});
}

// Old files in a folder the owner may read and enter but not write must keep their content when
// the save fails.
TEST_F(Saving, ExistingFileSurvivesAFailedSave) {
    // Root ignores permission bits, so the folder would not stop the save.
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop root from writing";
    const QString locked = folder.filePath("locked");
    QDir(folder.path()).mkdir("locked");
    for (const QString& name : {locked + "/rec.wav", locked + "/new take.wav"})
        writeFile(name, "old recording");
    // Write permission is taken from the folder only after both old files are in it.
    fs::permissions(QFile::encodeName(locked).toStdString(),
                    fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    for (const QString& name : {locked + "/rec.wav", locked + "/new take.wav"}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(modWave::WaveSaveAs(name));
        EXPECT_EQ(content(name), "old recording");
    }
    // Restored so the temporary folder and its files can be removed when the test ends.
    fs::permissions(QFile::encodeName(locked).toStdString(), fs::perms::owner_all,
                    fs::perm_options::replace);
    // One save-failure box per name, in order, whether or not the name has blanks.
    EXPECT_EQ(boxes.messageTexts(),
              (QStringList{"Saving file failed, file name was: " + locked + "/rec.wav",
                           "Saving file failed, file name was: " + locked + "/new take.wav"}));
}

// The save itself never removes what is there: when the device refuses, the old
// file (read-only or not) is as it was, whoever runs the test.
TEST(SavingRefused, ExistingFileIsLeftAlone) {
    // No fake server here: the ScriptedDevice answers the save itself.
    QTemporaryDir folder;
    ScriptedDialogs boxes;
    ScriptedDevice device;
    // Every command the device has no script for gets this result, so the save command is refused.
    device.otherwise = {286, std::nullopt};
    // Reset so no state from earlier tests carries in.
    RecorderState = {};
    for (const QString& name : {folder.filePath("rec.wav"), folder.filePath("new take.wav")}) {
        SCOPED_TRACE(name.toStdString());
        writeFile(name, "old recording");
        QFile::setPermissions(name, QFile::ReadOwner);
        // Cleared per name so commands() lists only this save's commands.
        device.sent.clear();
        EXPECT_FALSE(modWave::WaveSaveAs(name));
        // The save command with the encoded path is the only command sent, so nothing removes or
        // replaces the old file before the device answers.
        EXPECT_EQ(device.commands(), std::vector<std::string>{
                                         "save capture " + QFile::encodeName(name).toStdString()});
        EXPECT_EQ(content(name), "old recording");
    }
    // One box for each refused save.
    EXPECT_EQ(boxes.messageTexts().size(), 2);
}

} // namespace
