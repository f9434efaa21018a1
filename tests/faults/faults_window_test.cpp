// Faults met through the main window over the fake sound server: the server
// lost mid-recording or missing at start-up, saves into a full or read-only
// folder, a broken settings file. Each time the user is told and nothing
// recorded is lost.
#include "BoxTexts.h"
#include "FakeServerWindowTest.h"
#include "FaultSupport.h"
#include "ScriptedDialogs.h"
#include "app/RecorderState.h"
#include "platform/mci/Mci.h"
#include "platform/mci/Spool.h"
#include "settings/SettingsStore.h"
#include "windows/help/Form3.h"
#include "windows/main/Form1.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString& ServerLostText = boxTexts::ServerLost;
const QString& OutputGoneText = boxTexts::OutputGone;
const QString& SavedText = boxTexts::Saved;
const QString& ReadyText = boxTexts::Ready;
const QString& SaveFailedText = boxTexts::SaveFailed;

// The sample bytes of a WAV file; empty when it does not open.
std::vector<char> waveData(const QString& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file)
        return {};
    std::vector<char> data(size_t(info.frames) * size_t(info.channels) * 2);
    data.resize(size_t(sf_read_raw(file, data.data(), sf_count_t(data.size()))));
    sf_close(file);
    return data;
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

class WindowFaults : public FakeServerWindowTest {
protected:
    void SetUp() override {
        FakeServerWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        QDir(dir.path()).mkpath("run");
        QDir::setCurrent(dir.filePath("run"));
        // A bare name: automatic saves go into the current folder.
        WriteSetting("WaveFileName", "record.wav");
    }

    void load() {
        form = std::make_unique<Form1>(Form1::Services{[] { return 0.5; }, [](const QUrl&) {}});
        form->Form_Load();
    }
    QString mode() { return form->findChild<QLabel*>("Label1")->text(); }
    void tick() { form->Timer2_Timer(); }
    QString automaticName() const {
        return Recorder::automaticSaveName(form->recorder().startedAt(),
                                           form->recorder().stoppedAt(), 0);
    }
};

TEST_F(WindowFaults, SoundServerLostMidRecordingIsToldAndTheRecordingKept) {
    for (const bool automatic : {true, false}) {
        SCOPED_TRACE(automatic ? "automatic save" : "manual save");
        WriteSetting("WaveAutomaticSave", automatic ? "True" : "False");
        server->setAvailable(true);
        load();
        click("PushButton3");
        const std::vector<char> before = record(1.5);
        tick();
        EXPECT_EQ(mode(), "Recording");
        EXPECT_TRUE(boxes.shown.isEmpty());

        server->crash();
        advance(2);
        tick();
        EXPECT_EQ(boxes.messageTexts(), QStringList{ServerLostText});
        EXPECT_EQ(button("PushButton3")->text(), "Start Recording");
        EXPECT_TRUE(form->playAllowed() && form->saveAllowed());
        EXPECT_FALSE(form->stopAllowed());
        EXPECT_EQ(form->recorder().stoppedAt(), clock) << "stopped when it was noticed";
        tick();
        EXPECT_EQ(boxes.shown.size(), 1) << "told once";

        // The programmed stop a second later saves it or reminds the user.
        boxes.clear();
        advance(1);
        tick();
        QString saved;
        if (automatic) {
            EXPECT_EQ(boxes.messageTexts(), QStringList{SavedText + automaticName()});
            saved = QDir::current().filePath(automaticName());
        } else {
            EXPECT_EQ(boxes.messageTexts(), QStringList{ReadyText});
            saved = dir.filePath("kept.wav");
            boxes.saveAnswers.push_back(saved);
            click("PushButton6");
        }
        EXPECT_EQ(waveData(saved), before);

        // Once the server is back it plays in full.
        server->setAvailable(true);
        click("PushButton4");
        server->play(before.size() + 64);
        EXPECT_EQ(server->played(), before);
        server->clearPlayed();
        form->close();
        form.reset();
        boxes.clear();
    }
}

// The device tells the window when it stops on its own: the box comes at once,
// not at the window's next tick.
TEST_F(WindowFaults, StopOnItsOwnIsHeardWithoutWaitingForATick) {
    load();
    click("PushButton3");
    record(1.0);
    form->timer().start(3'600'000);
    server->crash();
    EXPECT_TRUE(boxes.shown.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.messageTexts(), QStringList{ServerLostText});
    EXPECT_EQ(button("PushButton3")->text(), "Start Recording");
    EXPECT_TRUE(form->saveAllowed());
}

TEST_F(WindowFaults, CacheFolderFullMidRecordingNamesItAndKeepsAllThatReachedTheDisk) {
    if (!faults::isRoot())
        GTEST_SKIP() << "a full folder needs a small file system of the test's own";
    const QString cacheFolder = dir.filePath("cache");
    struct CacheBack {
        QByteArray saved = qgetenv("XDG_CACHE_HOME");
        ~CacheBack() { qputenv("XDG_CACHE_HOME", saved); }
    } cacheBack;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheFolder));
    faults::TmpfsMount mount(QFile::encodeName(cacheFolder).toStdString(), "128k");
    ASSERT_TRUE(mount.mounted()) << mount.error();
    WriteSetting("WaveAutomaticSave", "True");
    load();
    click("PushButton3");
    const std::vector<char> delivered = record(10);
    advance(1);
    tick();
    const QString spoolFolder = cacheFolder + "/echotrap";
    qint64 spoolBytes = 0;
    for (const QFileInfo& file : QDir(spoolFolder).entryInfoList({"spool-*"}, QDir::Files))
        spoolBytes = std::max(spoolBytes, file.size());
    EXPECT_EQ(boxes.messageTexts(),
              QStringList{"Recording stopped.\r\nThe recording cannot be kept on disk: the cache "
                          "folder " +
                          spoolFolder +
                          " is full.\r\nWhat was recorded is kept; you can play and save it."});
    boxes.clear();
    advance(1);
    tick();
    ASSERT_EQ(boxes.messageTexts(), QStringList{SavedText + automaticName()});
    const std::vector<char> saved = waveData(QDir::current().filePath(automaticName()));
    // All of the spool file past its 8 KiB head: nothing that reached the disk is lost.
    EXPECT_EQ(qint64(saved.size()), spoolBytes - 8192);
    ASSERT_LE(saved.size(), delivered.size());
    EXPECT_TRUE(std::equal(saved.begin(), saved.end(), delivered.begin()));
    form->close();
    form.reset();
    mci::mciSendString("close all", nullptr, 0);
}

TEST_F(WindowFaults, OutputGoneMidRecordingIsToldWhyAndTheTakeKept) {
    WriteSetting("WaveAutomaticSave", "True");
    load();
    click("PushButton3");
    const std::vector<char> before = record(1.5);
    server->loseOutput();
    advance(2);
    tick();
    EXPECT_EQ(boxes.messageTexts(), QStringList{OutputGoneText});
    EXPECT_EQ(button("PushButton3")->text(), "Start Recording");
    boxes.clear();
    advance(1);
    tick();
    EXPECT_EQ(boxes.messageTexts(), QStringList{SavedText + automaticName()});
    EXPECT_EQ(waveData(QDir::current().filePath(automaticName())), before);
}

// A start that fails says why in one box and leaves nothing behind: no take to
// play or save, no file, no claim that anything was kept or saved.
TEST_F(WindowFaults, StartThatFailsShowsOneBoxWithTheReasonAndWritesNothing) {
    const QString& noServer = boxTexts::NoServerAtStart;
    const QString cacheFolder = dir.filePath("cache");
    std::unique_ptr<faults::TmpfsMount> mount;
    struct Case {
        const char* name;
        std::function<bool()> spoil; // false: could not be arranged here
        QString box;
        std::function<void()> mend;
    };
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    const Case cases[] = {
        {"no sound server",
         [&] {
             server->setAvailable(false);
             return true;
         },
         noServer, [&] { server->setAvailable(true); }},
        {"a server that never brings the stream up",
         [&] {
             server->holdStarts(true);
             return true;
         },
         noServer, [&] { server->holdStarts(false); }},
        {"a read-only cache folder",
         [&] {
             qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheFolder));
             if (faults::isRoot()) {
                 mount = std::make_unique<faults::TmpfsMount>(
                     QFile::encodeName(cacheFolder).toStdString(), "1m");
                 return mount->mounted() && mount->remountReadOnly();
             }
             return QDir().mkpath(cacheFolder) &&
                    chmod(QFile::encodeName(cacheFolder).constData(), 0555) == 0;
         },
         "Recording not possible.\r\nThe recording cannot be kept on disk: the cache folder " +
             cacheFolder + "/echotrap cannot be written (" +
             (faults::isRoot() ? "Read-only file system" : "Permission denied") + ").",
         [&] {
             mount.reset();
             chmod(QFile::encodeName(cacheFolder).constData(), 0755);
             qputenv("XDG_CACHE_HOME", savedCache);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        load();
        const bool arranged = c.spoil();
        if (!arranged) {
            c.mend();
            ADD_FAILURE() << "could not arrange the fault";
            continue;
        }
        click("PushButton3");
        if (server->startHeld()) {
            tick();
            EXPECT_EQ(button("PushButton3")->text(), "Stop Recording") << "waits for the server";
            server->answerStart(false);
        }
        for (int i = 0; i < 4; ++i) {
            advance(1);
            tick();
        }
        EXPECT_EQ(boxes.messageTexts(), QStringList{c.box});
        EXPECT_EQ(form->cycle().state(), RecordingCycle::State::Ready);
        EXPECT_EQ(button("PushButton3")->text(), "Start Recording");
        EXPECT_TRUE(button("PushButton3")->isEnabled());
        EXPECT_FALSE(button("PushButton4")->isEnabled() || button("PushButton6")->isEnabled());
        EXPECT_EQ(QDir::current().entryList(QDir::Files), QStringList()) << "no file written";
        // The rest of the window works meanwhile.
        click("PushButton1");
        ASSERT_NE(form->helpWindow(), nullptr);
        EXPECT_TRUE(form->helpWindow()->isVisible());
        form->helpWindow()->close();
        c.mend();

        // Once mended, a start records without a Reset first.
        boxes.clear();
        click("PushButton3");
        const std::vector<char> recorded = record(1);
        tick();
        EXPECT_EQ(mode(), "Recording");
        advance(2);
        click("PushButton3");
        advance(1);
        tick();
        EXPECT_EQ(boxes.messageTexts(), QStringList{SavedText + automaticName()});
        EXPECT_EQ(waveData(QDir::current().filePath(automaticName())), recorded);
        QFile::remove(QDir::current().filePath(automaticName()));
        form->close();
        form.reset();
    }
}

// A folder the save cannot write into, holding an earlier file of the name.
struct Trap {
    QString folder;
    std::unique_ptr<faults::TmpfsMount> mount;
};

class SaveFaults : public WindowFaults {
protected:
    void TearDown() override {
        WindowFaults::TearDown(); // leaves the trap folder before it is unmounted
        if (!trap.folder.isEmpty())
            chmod(QFile::encodeName(trap.folder).constData(), 0755);
        trap.mount.reset();
    }

    // Records two seconds (44100 bytes) and lets the programmed stop run with the
    // current folder in the trap, where `oldName` already holds `old`; with
    // `automatic` the programmed stop saves there, otherwise the user saves there
    // through the dialog. Then checks the user was told, the old file is intact,
    // nothing else was left there and the recording still saves elsewhere.
    void saveIntoTrap(bool automatic, const std::function<void()>& spoil) {
        SCOPED_TRACE(automatic ? "automatic save" : "save dialog");
        WriteSetting("WaveAutomaticSave", automatic ? "True" : "False");
        load();
        click("PushButton3");
        const std::vector<char> recorded = record(2);
        advance(2);
        click("PushButton3");

        const QString oldName = automatic ? automaticName() : QStringLiteral("take.wav");
        const QString oldPath = trap.folder + "/" + oldName;
        const QByteArray old(40 * 1024, 'o');
        QFile oldFile(oldPath);
        ASSERT_TRUE(oldFile.open(QIODevice::WriteOnly));
        ASSERT_EQ(oldFile.write(old), old.size());
        oldFile.close();
        spoil();
        QDir::setCurrent(trap.folder);

        boxes.clear();
        advance(1);
        tick();
        if (automatic) {
            // The automatic save never replaces a file it did not write: it tried
            // beside the old one.
            EXPECT_EQ(
                boxes.messageTexts(),
                QStringList{SaveFailedText + QFileInfo(oldName).completeBaseName() + "_2.wav"})
                << "and no claim that it was saved";
        } else {
            EXPECT_EQ(boxes.messageTexts(), QStringList{ReadyText});
            boxes.clear();
            boxes.saveAnswers.push_back(oldPath);
            click("PushButton6");
            EXPECT_EQ(boxes.messageTexts(), QStringList{SaveFailedText + oldPath});
        }
        EXPECT_EQ(contents(oldPath), old);
        EXPECT_EQ(QDir(trap.folder).entryList(QDir::Files | QDir::Hidden), QStringList{oldName});

        const QString elsewhere = dir.filePath(automatic ? "auto-elsewhere.wav" : "elsewhere.wav");
        boxes.saveAnswers.push_back(elsewhere);
        click("PushButton6");
        EXPECT_EQ(waveData(elsewhere), recorded);

        form->close();
        form.reset();
        QDir::setCurrent(dir.filePath("run"));
    }

    void emptyTrap() {
        QDir folder(trap.folder);
        for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden))
            folder.remove(name);
    }

    Trap trap;
};

TEST_F(SaveFaults, FullFileSystem) {
    if (!faults::isRoot())
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    trap.folder = dir.filePath("full");
    trap.mount =
        std::make_unique<faults::TmpfsMount>(QFile::encodeName(trap.folder).toStdString(), "64k");
    if (!trap.mount->mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << trap.mount->error();
    for (const bool automatic : {true, false}) {
        saveIntoTrap(automatic, [] {});
        emptyTrap();
    }
}

TEST_F(SaveFaults, FolderWithoutWritePermission) {
    trap.folder = dir.filePath("locked");
    std::function<void()> lock;
    if (faults::isRoot()) {
        // Root writes through permissions; a read-only file system stops it.
        trap.mount = std::make_unique<faults::TmpfsMount>(
            QFile::encodeName(trap.folder).toStdString(), "1m");
        if (!trap.mount->mounted())
            GTEST_SKIP() << "cannot mount a tmpfs here: " << trap.mount->error();
        lock = [this] { ASSERT_TRUE(trap.mount->remountReadOnly()); };
    } else {
        ASSERT_TRUE(QDir().mkpath(trap.folder));
        lock = [this] { ASSERT_EQ(chmod(QFile::encodeName(trap.folder).constData(), 0555), 0); };
    }
    for (const bool automatic : {true, false}) {
        saveIntoTrap(automatic, lock);
        if (trap.mount)
            ASSERT_EQ(mount("tmpfs", QFile::encodeName(trap.folder).constData(), "tmpfs",
                            MS_REMOUNT, nullptr),
                      0);
        else
            chmod(QFile::encodeName(trap.folder).constData(), 0755);
        emptyTrap();
    }
}

// A recorder that stopped a take of 1.5 s (16537 bytes) and died before saving it.
void leaveTakeOfADeadRecorder(mci::FakeSoundServer& server) {
    const pid_t pid = fork();
    if (pid == 0) {
        mci::mciSendString("open new type waveaudio alias dying", nullptr, 0);
        mci::mciSendString("record dying", nullptr, 0);
        server.capture(16537);
        mci::mciSendString("stop dying", nullptr, 0);
        ::raise(SIGKILL);
    }
    ASSERT_GT(pid, 0);
    waitpid(pid, nullptr, 0);
}

// The current folder cannot take the recovered take: the user is told where and
// why, and chooses another place, or keeps the take for the next start.
TEST_F(SaveFaults, RecoveryIntoAReadOnlyFolderOffersAnotherPlace) {
    trap.folder = dir.filePath("locked");
    QString why = "Permission denied";
    if (faults::isRoot()) {
        trap.mount = std::make_unique<faults::TmpfsMount>(
            QFile::encodeName(trap.folder).toStdString(), "1m");
        if (!trap.mount->mounted())
            GTEST_SKIP() << "cannot mount a tmpfs here: " << trap.mount->error();
        ASSERT_TRUE(trap.mount->remountReadOnly());
        why = "Read-only file system";
    } else {
        ASSERT_TRUE(QDir().mkpath(trap.folder));
        ASSERT_EQ(chmod(QFile::encodeName(trap.folder).constData(), 0555), 0);
    }
    QDir::setCurrent(trap.folder);
    const QString elsewhere = dir.filePath("elsewhere.wav");
    for (const bool chooseAnother : {false, true}) {
        SCOPED_TRACE(chooseAnother ? "saved elsewhere" : "save dialog cancelled");
        leaveTakeOfADeadRecorder(*server);
        boxes.clear();
        boxes.messageAnswers = {Dialogs::Answer::Save};
        boxes.saveAnswers = {chooseAnother ? std::optional<QString>(elsewhere) : std::nullopt};
        load();
        const QStringList texts = boxes.messageTexts();
        ASSERT_GE(texts.size(), 2);
        const int at = int(texts[0].indexOf("Save it as ")) + 11;
        const QString name = texts[0].mid(at, texts[0].indexOf(" in ", at) - at);
        EXPECT_EQ(texts[1], SaveFailedText + name + "\r\nThe folder " + trap.folder +
                                " cannot take it: " + why + ".");
        ASSERT_EQ(boxes.shown.size(), chooseAnother ? 4 : 3);
        EXPECT_EQ(boxes.shown[2].kind, ScriptedDialogs::Kind::SaveFile);
        if (chooseAnother) {
            EXPECT_EQ(texts.value(2), SavedText + elsewhere);
            EXPECT_EQ(QFileInfo(elsewhere).size(), 44 + 16537 + 1);
        } else {
            EXPECT_EQ(texts.size(), 2);
        }
        form->close();
        form.reset();
        mci::mciSendString("close all", nullptr, 0);
        // Taking them here also removes them.
        EXPECT_EQ(mci::Spool::takeAbandoned().size(), chooseAnother ? 0u : 1u);
    }
    QDir::setCurrent(dir.filePath("run"));
}

// While it lives, the process acts as the unprivileged user, so that file
// permissions count for a test run as root.
class Unprivileged {
public:
    Unprivileged() : m_active(faults::isRoot()) {
        if (m_active && seteuid(65534) != 0)
            m_active = false;
    }
    ~Unprivileged() {
        if (m_active && seteuid(0) != 0)
            std::abort();
    }
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;

    // Whether this identity is really stopped by a file's permissions: root that cannot
    // take another user's identity (a user namespace that maps only root) is not.
    static bool deniedReading(const QString& path) {
        Unprivileged user;
        return !QFile(path).open(QIODevice::ReadOnly);
    }

private:
    bool m_active;
};

struct BrokenSettings {
    const char* name;
    QByteArray bytes;
    bool unreadable;
    QList<int> reportedSteps; // of Form_Load
};

TEST_F(WindowFaults, BrokenSettingsFileStartsWithDefaultsAndExitWritesGoodValues) {
    QByteArray junk(4096, '\0');
    uint32_t seed = 7;
    for (char& c : junk) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 23);
    }
    const QByteArray readable = "[Echotrap]\nRate=22050\nChannels=2\nResolution=8\n"
                                "WaveFileName=take.wav\nWaveAutomaticSave=False\n";
    const QList<BrokenSettings> cases = {
        {"binary junk", junk, false, {}},
        {"junk values",
         "[Echotrap]\nRate=fast\nChannels=3.5x\nResolution=99999999999\n"
         "WaveFileName=take.wav\nWaveAutomaticSave=perhaps\n",
         false,
         {128, 130, 132, 136}},
        {"unreadable", readable, true, {128, 130, 132, 134, 136, 137, 137, 137, 137}},
    };
    // The unprivileged user reads and writes the store here.
    QDir(dir.path()).mkpath("config");
    for (const QString& folder : {dir.path(), dir.filePath("config")})
        chmod(QFile::encodeName(folder).constData(), 0777);
    bool unreadableNotArranged = false;
    for (const BrokenSettings& c : cases) {
        SCOPED_TRACE(c.name);
        // A file of its own per case: the settings library keeps what it last read of a
        // file and takes a file of the same size and time stamp as unchanged.
        const QString path = dir.filePath(QStringLiteral("config/%1.ini").arg(c.name));
        setSettingsFilePath(path);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        if (c.unreadable) {
            chmod(QFile::encodeName(path).constData(), 0);
            if (!Unprivileged::deniedReading(path)) {
                unreadableNotArranged = true;
                continue;
            }
        }
        RecorderState = {};
        boxes.clear();
        {
            std::optional<Unprivileged> user;
            if (c.unreadable)
                user.emplace();
            load();
        }

        const QStringList texts = boxes.messageTexts();
        ASSERT_EQ(texts.size(), c.reportedSteps.size()) << texts.join("\n").toStdString();
        for (int i = 0; i < texts.size(); ++i)
            EXPECT_TRUE(texts[i].contains(
                QStringLiteral("Form1.Form_Load at line %1").arg(c.reportedSteps[i])));
        // What could not be read is at its default, and the device records in it.
        EXPECT_EQ(RecorderState.Rate, 11025);
        EXPECT_EQ(RecorderState.Channels, 1);
        EXPECT_EQ(RecorderState.Resolution, 16);
        EXPECT_TRUE(RecorderState.WaveAutomaticSave);
        click("PushButton3");
        EXPECT_EQ(server->captureFormat(), (mci::AudioFormat{11025, 1, 16}));
        click("PushButton3");

        {
            std::optional<Unprivileged> user;
            if (c.unreadable)
                user.emplace();
            // The take was not saved: closing asks first.
            boxes.messageAnswers.push_back(Dialogs::Answer::Discard);
            form->close();
            form.reset();
        }
        if (c.unreadable) {
            // Not ours to replace: the user is told at every start until it is readable.
            chmod(QFile::encodeName(path).constData(), 0600);
            EXPECT_EQ(contents(path), c.bytes);
            continue;
        }
        QSettings written(path, QSettings::IniFormat);
        written.beginGroup("Echotrap");
        EXPECT_EQ(written.value("Rate").toString(), "11025");
        EXPECT_EQ(written.value("Channels").toString(), "1");
        EXPECT_EQ(written.value("Resolution").toString(), "16");
        EXPECT_EQ(written.value("WaveAutomaticSave").toString(), "True");
        EXPECT_FALSE(written.value("WaveFileName").toString().isEmpty());
    }
    if (unreadableNotArranged)
        GTEST_SKIP() << "this process reads the file in spite of its permissions (root that "
                        "cannot take another user's identity here), so the unreadable case "
                        "was not run";
}

} // namespace
