/*
 * Drives the main window's schedule against the fake sound server and the test clock. Each test
 * either writes a Schedule1 group into the ini file under the test folder or adds one through the
 * schedule window, then loads the window. live() then moves the clock second by second while the
 * window's schedule timer, shortened to 10 ms, starts, records and saves the take. Checks read the
 * schedule label, the files in the schedule folder, the scheduler's log, and the boxes the
 * scripted dialogs saw. Two plain tests at the end check the schedule window's text parsing and
 * the quoting of the autostart entry's Exec line.
 */
#include "FakeServerWindowTest.h"
#include "app/Autostart.h"
#include "recorder/Recorder.h"
#include "recorder/Scheduler.h"
#include "windows/schedule/FormSchedule.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <iostream>
#include <vector>

namespace {

// Fixture of the schedule tests. load() builds the window, so a case that writes a schedule or
// sets trayAvailable does so before calling it.
class Form1Schedule : public FakeServerWindowTest {
protected:
    // A take's length runs on the steady clock, which here keeps step with the
    // test's wall clock.
    void SetUp() override {
        FakeServerWindowTest::SetUp();
        setSteadyClock([this] { return clock.toMSecsSinceEpoch(); });
    }
    void TearDown() override {
        FakeServerWindowTest::TearDown();
        // The hook set in SetUp captures this fixture, so an empty one replaces it once the base
        // fixture is torn down; no later test can then call into a destroyed fixture.
        setSteadyClock({});
    }
    void load() {
        // The first service is the random draw, 0.5 as in the window tests, which opens no home
        // page. The last service reads trayAvailable at every call, so the closing test can change
        // it case by case. The two empty services are left to the window.
        form = std::make_unique<Form1>(
            Form1::Services{[] { return 0.5; }, {}, {}, [this] { return trayAvailable; }});
        form->Form_Load();
        // A 10 ms schedule timer lets scheduleTicks() see its ticks quickly; live() waits for two
        // of them per simulated second.
        form->scheduleTimer().setInterval(10);
        // Boxes shown during start-up are dropped, so a test counts only the boxes it caused.
        boxes.clear();
    }
    QString label() { return form->findChild<QLabel*>("ScheduleLabel")->text(); }
    // Moves the clock a second at a time, with a second of sound for whatever
    // records, until the schedule's timer has seen each second and what it set
    // going has run.
    void live(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            advance(1);
            // Sound is handed over only while something captures. An idle server gets nothing, so
            // a take that has not started holds no audio from before its start.
            if (server->capturing())
                server->capture(11025);
            // An ASSERT inside a void helper only returns from the helper. The failure is
            // recorded, but the calling test goes on.
            ASSERT_TRUE(scheduleTicks(2));
        }
    }
    // Waits for `count` ticks of the schedule's timer, each handled by the window.
    bool scheduleTicks(int count) {
        int ticks = 0;
        // Connected after the window's own handler, so it runs after it.
        const QMetaObject::Connection counting =
            QObject::connect(&form->scheduleTimer(), &QTimer::timeout, [&ticks] { ++ticks; });
        // Gives up after ten seconds and returns false, which live() turns into a failed
        // assertion.
        const bool seen = QTest::qWaitFor([&ticks, count] { return ticks >= count; }, 10000);
        // The lambda holds a reference to the local ticks, so it is disconnected before returning;
        // a later timeout would otherwise write to a variable that no longer exists.
        QObject::disconnect(counting);
        return seen;
    }
    QString folder() {
        // mkpath succeeds when the folder is already there, so every call returns the same
        // existing path and tests can call folder() freely.
        QDir(dir.path()).mkpath("scheduled");
        return dir.filePath("scheduled");
    }
    void scheduleIn(int seconds, int length) {
        // Writes the least a schedule needs in these tests: start, length in seconds and folder.
        // Type and format are left to their defaults. sync() puts the group on disk so a window
        // loaded afterwards reads it.
        QSettings settings(dir.filePath("config/Tarnwell.ini"), QSettings::IniFormat);
        settings.setValue("Schedule1/Start", clock.addSecs(seconds).toString(Qt::ISODate));
        settings.setValue("Schedule1/Seconds", QString::number(length));
        settings.setValue("Schedule1/Folder", folder());
        settings.sync();
    }
    // Read by the tray service at each call; the closing test sets it before every load().
    bool trayAvailable = true;
};

// Twelve simulated seconds pass while the Settings box is open: three to the start, four of take,
// and the rest for the save. All of it happens inside the scripted box's whileShown.
TEST_F(Form1Schedule, FiresWhileABoxIsOpenAndSavesIntoItsFolderWithoutABox) {
    const QDateTime start = clock.addSecs(3);
    QSettings settings(dir.filePath("config/Tarnwell.ini"), QSettings::IniFormat);
    settings.setValue("Schedule1/Start", start.toString(Qt::ISODate));
    settings.setValue("Schedule1/Seconds", "4");
    settings.setValue("Schedule1/Folder", folder());
    settings.setValue("Schedule1/Type", "flac");
    settings.sync();

    load();
    // One tick fills the label; the start is then exactly three seconds away, since the clock has
    // not moved.
    ASSERT_TRUE(scheduleTicks(1));
    EXPECT_TRUE(label().startsWith("Next scheduled recording: ")) << label().toStdString();
    EXPECT_TRUE(label().contains("(in 3 s)\n")) << label().toStdString();

    // The user opened Settings and walked away from its box.
    boxes.messageAnswers = {Dialogs::Answer::Cancel};
    // whileShown runs while the box is up, so the schedule fires and saves inside the box's loop;
    // Cancel then leaves Settings unopened.
    boxes.whileShown = [this](const ScriptedDialogs::Shown&) { live(12); };
    click("PushButton7");

    // The only box is the Settings question: the scheduled save opened none of its own. On failure
    // the last box's text is printed.
    ASSERT_EQ(boxes.shown.size(), 1u) << boxes.shown.back().text.toStdString();
    // Type index 1 gives the .flac ending that Type=flac asked for. The names test shows 0 for
    // .wav and 3 for .opus.
    const QString saved = Recorder::automaticSaveName(start, start.addSecs(4), 1);
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList{saved});
    EXPECT_TRUE(label().contains("is saved as")) << label().toStdString();
    // Cancel left the window as it was, ready to record.
    EXPECT_TRUE(form->readyToRecord());
    // The scheduler's log names the file it saved.
    QFile log(form->scheduler().logFile());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains(saved.toUtf8()));
}

// The user's own take, started before the schedule's time, keeps the device. The schedule does not
// start, writes nothing, and says so in its label, and no box interrupts the user.
TEST_F(Form1Schedule, TakeHeldInTheWindowIsNotInterrupted) {
    QSettings settings(dir.filePath("config/Tarnwell.ini"), QSettings::IniFormat);
    settings.setValue("Schedule1/Start", clock.addSecs(2).toString(Qt::ISODate));
    settings.setValue("Schedule1/Seconds", "2");
    settings.setValue("Schedule1/Folder", folder());
    settings.sync();
    load();
    click("PushButton3");
    // Six seconds cover the start at two and the two-second length with room to spare.
    live(6);
    EXPECT_TRUE(form->stopAllowed());
    EXPECT_TRUE(QDir(folder()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(label().contains("did not start")) << label().toStdString();
    EXPECT_TRUE(boxes.shown.empty());
}

// The schedule window's fields become the Schedule1 group, and readSchedules() reads it back as
// the scheduler would. Remove then deletes it from the file.
TEST_F(Form1Schedule, WindowWritesWhatTheSchedulerReads) {
    load();
    click("PushButtonSchedule");
    FormSchedule* window = form->scheduleWindow();
    ASSERT_NE(window, nullptr);
    window->findChild<QDateEdit*>("StartDate")->setDate(QDate(2026, 12, 20));
    // A whole time typed over the field's text.
    auto* startTime = window->findChild<QLineEdit*>("StartTime");
    startTime->selectAll();
    QTest::keyClicks(startTime, "23:15:30");
    auto* length = window->findChild<QLineEdit*>("LengthEdit");
    length->selectAll();
    QTest::keyClicks(length, "0:00:20");
    // Repeat index 2 with Sunday ticked is listed as every Sun and read back as repeat text Sun.
    // Type index 4 is MP3, as the line's end shows.
    window->findChild<QComboBox*>("cboRepeat")->setCurrentIndex(2);
    window->findChild<QCheckBox*>("WeekdaySun")->setChecked(true);
    window->findChild<QComboBox*>("cboType")->setCurrentIndex(4);
    auto* folderEdit = window->findChild<QLineEdit*>("FolderEdit");
    auto* problem = window->findChild<QLabel*>("ProblemLabel");
    auto* create = window->findChild<QPushButton*>("PushButtonCreateFolder");

    // A relative path gets only the plain refusal. The Create Folder offer below is for an
    // absolute path that does not exist yet.
    folderEdit->setText("not/absolute");
    window->PushButtonAdd_Click();
    EXPECT_EQ(window->list()->count(), 0);
    EXPECT_EQ(problem->text(), "Choose a folder that exists.");

    // A folder that does not exist is made from the window.
    const QString made = dir.filePath("new/takes");
    folderEdit->setText(made);
    window->PushButtonAdd_Click();
    EXPECT_EQ(window->list()->count(), 0);
    EXPECT_EQ(problem->text(), "The folder " + made + " does not exist: Create Folder makes it.");
    EXPECT_TRUE(create->isVisibleTo(window));
    // Create Folder makes both new levels of the path, then hides itself because the folder now
    // exists.
    create->click();
    EXPECT_TRUE(QFileInfo(made).isDir());
    EXPECT_FALSE(create->isVisibleTo(window));

    // With the folder in place, the same fields are accepted.
    window->PushButtonAdd_Click();
    ASSERT_EQ(window->list()->count(), 1);
    // Its own format unless chosen, and listed by its length in seconds.
    EXPECT_EQ(window->list()->item(0)->text(),
              "Sun 2026-12-20 23:15:30, 20 s, every Sun, what this computer plays, 44100 Hz, "
              "stereo, 16 bits, into " +
                  made + " (MP3)");
    // A fresh QSettings object on the same ini file reads what the window wrote.
    QSettings settings(dir.filePath("config/Tarnwell.ini"), QSettings::IniFormat);
    QStringList problems;
    const std::vector<Schedule> read = readSchedules(settings, problems);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_TRUE(problems.isEmpty());
    EXPECT_EQ(read[0].start, QDateTime(QDate(2026, 12, 20), QTime(23, 15, 30)));
    EXPECT_EQ(read[0].seconds, 20);
    EXPECT_EQ(read[0].repeatText(), "Sun");
    EXPECT_EQ(read[0].type, 4);
    EXPECT_EQ(read[0].folder, made);
    // The format keys are written although those fields were never touched. They hold the
    // schedule's defaults of 44100 Hz stereo 16 bit, not the main window's 11025 Hz mono.
    EXPECT_EQ(settings.value("Schedule1/Rate").toString(), "44100");
    EXPECT_EQ(settings.value("Schedule1/Channels").toString(), "2");
    EXPECT_EQ(settings.value("Schedule1/Bits").toString(), "16");
    // What this computer plays, the first entry of the source list, is written as monitor.
    EXPECT_EQ(settings.value("Schedule1/Source").toString(), "monitor");

    window->PushButtonRemove_Click();
    EXPECT_EQ(window->list()->count(), 0);
    // A second QSettings object reads the file after Remove. problems is reused, but only the
    // emptiness of the result is checked.
    QSettings again(dir.filePath("config/Tarnwell.ini"), QSettings::IniFormat);
    EXPECT_TRUE(readSchedules(again, problems).empty());
}

// Another program runs the schedules of these settings: the row says which, and
// this one records none of them.
TEST_F(Form1Schedule, RowNamesTheProgramThatRunsTheSchedules) {
    QSettings settings(dir.filePath("config/Tarnwell.ini"), QSettings::IniFormat);
    settings.setValue("Schedule1/Start", clock.addSecs(2).toString(Qt::ISODate));
    settings.setValue("Schedule1/Seconds", "2");
    settings.setValue("Schedule1/Folder", folder());
    settings.sync();
    // A second Scheduler in this same process reads the same ini file and runs one tick, which
    // takes the schedules for itself. That is why the label names this process's own pid.
    Scheduler::Parts parts;
    parts.settingsFile = dir.filePath("config/Tarnwell.ini");
    Scheduler other(parts);
    other.tick();

    // The window loaded afterwards finds the schedules taken and only reports who runs them.
    load();
    // Six seconds cover the start at two and its two seconds of take, yet nothing is captured and
    // no file appears.
    live(6);
    EXPECT_TRUE(label().startsWith(QStringLiteral("Schedules are run by Echotrap (process %1)")
                                       .arg(QCoreApplication::applicationPid())))
        << label().toStdString();
    EXPECT_FALSE(server->capturing());
    EXPECT_TRUE(QDir(folder()).entryList(QDir::Files).isEmpty());
}

// While a scheduled take of three minutes is saved as Opus, the window's status
// tick keeps its pace: the save runs beside the window, not in a loop of its own.
TEST_F(Form1Schedule, StatusTickKeepsItsPaceWhileAScheduledTakeSaves) {
    const QDateTime start = clock.addSecs(2);
    QSettings settings(dir.filePath("config/Tarnwell.ini"), QSettings::IniFormat);
    settings.setValue("Schedule1/Start", start.toString(Qt::ISODate));
    settings.setValue("Schedule1/Seconds", "180");
    settings.setValue("Schedule1/Folder", folder());
    settings.setValue("Schedule1/Type", "opus");
    settings.sync();
    load();

    QElapsedTimer watch;
    watch.start();
    std::vector<qint64> ticks;
    // Stamps each tick of the status timer. Its interval is 200 ms, so any gap beyond that is
    // lateness.
    QObject::connect(&form->timer(), &QTimer::timeout, [&] { ticks.push_back(watch.elapsed()); });
    qint64 saveBegan = -1;
    qint64 saveEnded = -1;
    QTimer saves;
    // Polls savesUnderWay() every 5 ms to stamp when a save first shows and when it is over. A
    // save that ends between two polls is never seen, which the wait below allows for.
    QObject::connect(&saves, &QTimer::timeout, [&] {
        const bool saving = form->scheduler().savesUnderWay() > 0;
        if (saving && saveBegan < 0)
            saveBegan = watch.elapsed();
        if (!saving && saveBegan >= 0 && saveEnded < 0)
            saveEnded = watch.elapsed();
    });
    saves.start(5);
    // Index 3 gives the .opus ending that Type=opus asked for.
    const QString name = Recorder::automaticSaveName(start, start.addSecs(180), 3);
    const QString file = QDir(folder()).filePath(name);
    // Two seconds to the start, 180 of take, and two more for the stop to be handled.
    live(2 + 180 + 2);
    // The take is encoded while it records, so its save may be over at the stop.
    while ((saveBegan >= 0 ? saveEnded < 0 : !QFileInfo::exists(file)) && watch.elapsed() < 120'000)
        QTest::qWait(10);
    // The 120 s limit only ends the wait. Whether the file exists is what decides the test.
    ASSERT_TRUE(QFileInfo::exists(file)) << "the take was not saved";

    qint64 latest = 0;
    // Lateness of each gap. For example, ticks at 0, 200 and 650 ms give gaps of 200 and 450 ms,
    // so lateness of 0 and 250, within the 300 ms bound. latest starts at 0, so an early tick
    // never counts.
    for (size_t i = 1; i < ticks.size(); ++i)
        latest = std::max(latest, ticks[i] - ticks[i - 1] - 200);
    // Printed for whoever reads the test output; only the bound below is asserted.
    std::cout << "save " << (saveBegan >= 0 ? saveEnded - saveBegan : 0)
              << " ms after the stop; the status tick at most " << latest
              << " ms late while the take was recorded, encoded and saved\n";
    EXPECT_LE(latest, 300);
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList{name});
    EXPECT_TRUE(boxes.shown.empty());
}

// Every source of the settings window and a format of its own reach the take,
// whatever the settings window holds; what became of it stays in its line.
TEST_F(Form1Schedule, OneProgramInItsOwnFormatRecordsAndItsLineSaysWhereItWent) {
    // A stream of a program named Radio plays before load, so the schedule window lists it as a
    // fourth source.
    server->startProgramStream("Radio", "radio");
    load();
    click("PushButtonSchedule");
    FormSchedule* window = form->scheduleWindow();
    ASSERT_NE(window, nullptr);
    auto* source = window->findChild<QComboBox*>("cboSource");
    QStringList sources;
    for (int i = 0; i < source->count(); ++i)
        sources << source->itemText(i);
    EXPECT_EQ(sources, (QStringList{"What this computer plays", "Default input",
                                    "This computer and the microphone", "One program: Radio"}));
    // Index 3 is that program, as the list just checked shows.
    source->setCurrentIndex(3);
    auto* rate = window->findChild<QComboBox*>("cboRate");
    // findData chooses entries by the numbers they carry, whatever their position in the list.
    rate->setCurrentIndex(rate->findData(22050));
    auto* channels = window->findChild<QComboBox*>("cboChannels");
    channels->setCurrentIndex(channels->findData(1));
    const QDateTime start = clock.addSecs(2);
    window->findChild<QDateEdit*>("StartDate")->setDate(start.date());
    window->findChild<QLineEdit*>("StartTime")->setText(start.time().toString("HH:mm:ss"));
    window->findChild<QLineEdit*>("LengthEdit")->setText("0:00:03");
    window->findChild<QLineEdit*>("FolderEdit")->setText(folder());
    window->PushButtonAdd_Click();
    ASSERT_EQ(window->list()->count(), 1)
        << window->findChild<QLabel*>("ProblemLabel")->text().toStdString();

    // After three seconds the start at two has passed, and the take captures only that program in
    // the schedule's own format.
    live(3);
    ASSERT_TRUE(server->capturing());
    EXPECT_EQ(server->capturedProgram(), std::optional<std::string>("Radio"));
    const std::optional<mci::AudioFormat> format = server->captureFormat();
    ASSERT_TRUE(format);
    EXPECT_EQ(*format, (mci::AudioFormat{22050, 1, 16}));
    EXPECT_TRUE(label().contains("records ")) << label().toStdString();
    // The label names what it records; 'records .' with nothing in between is what an empty name
    // would give.
    EXPECT_FALSE(label().contains("records .")) << label().toStdString();
    // Six more seconds end the three-second take and let its save run.
    live(6);
    const QStringList saved = QDir(folder()).entryList(QDir::Files);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_TRUE(label().contains(saved[0])) << label().toStdString();
    QTest::qWait(1100); // the window looks at the file each second
    EXPECT_TRUE(window->list()->item(0)->text().endsWith(": recorded as " +
                                                         QDir(folder()).filePath(saved[0])))
        << window->list()->item(0)->text().toStdString();
}

// Waiting for sound and what silence does are the schedule's own: written into
// its group, told in its line, shown again when it is chosen.
TEST_F(Form1Schedule, SoundAndSilenceChoicesGoIntoTheScheduleAndItsLine) {
    load();
    click("PushButtonSchedule");
    FormSchedule* window = form->scheduleWindow();
    ASSERT_NE(window, nullptr);
    // One row per way of setting the five sound and silence fields. after is the index of
    // cboAfterSilence, which the rows show as 1 for stop and 2 for split.
    struct Case {
        bool tracks;
        bool onSound;
        int level;
        int after;
        int seconds;
        QStringList keys; // Key=value in its group, the others absent
        QString told;     // the line's end
    };
    // SoundLevel is written only when something uses it. The first two rows leave it out although
    // the spin box holds −45, and the last row writes it for the split alone.
    const QList<Case> cases = {
        {false, false, -45, 0, 5, {}, "(WAV)"},
        {true, false, -45, 0, 5, {"SplitAtTracks=true"}, "(WAV), a file per track"},
        {false,
         true,
         -45,
         0,
         5,
         {"StartOnSound=true", "SoundLevel=-45"},
         "(WAV), from sound above \u221245 dBFS"},
        {false,
         true,
         -30,
         1,
         8,
         {"StartOnSound=true", "SoundLevel=-30", "AfterSilence=stop", "SilenceSeconds=8"},
         "(WAV), from sound above \u221230 dBFS, stopping after 8 s below \u221230 dBFS"},
        {false,
         false,
         -50,
         2,
         3,
         {"SoundLevel=-50", "AfterSilence=split", "SilenceSeconds=3"},
         "(WAV), a file per stretch of sound, split at 3 s below \u221250 dBFS"},
    };
    // The keys looked for in the group; any of them not in a row's list must be absent.
    const QStringList allKeys = {"SplitAtTracks", "StartOnSound", "SoundLevel", "AfterSilence",
                                 "SilenceSeconds"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys.join(' ').toStdString());
        // The list is emptied so the one schedule added is always written as Schedule1.
        while (window->list()->count() > 0) {
            window->list()->setCurrentRow(0);
            window->PushButtonRemove_Click();
        }
        // An hour ahead, so nothing fires while the fields are checked.
        const QDateTime start = clock.addSecs(3600);
        window->findChild<QDateEdit*>("StartDate")->setDate(start.date());
        window->findChild<QLineEdit*>("StartTime")->setText(start.time().toString("HH:mm:ss"));
        window->findChild<QLineEdit*>("LengthEdit")->setText("0:00:03");
        window->findChild<QLineEdit*>("FolderEdit")->setText(folder());
        // WAV is chosen, so every line ends with (WAV) before the sound and silence words.
        window->findChild<QComboBox*>("cboType")->setCurrentIndex(0);
        window->findChild<QCheckBox*>("chkSplitAtTracks")->setChecked(c.tracks);
        window->findChild<QCheckBox*>("chkStartOnSound")->setChecked(c.onSound);
        window->findChild<QSpinBox*>("spinSoundLevel")->setValue(c.level);
        window->findChild<QComboBox*>("cboAfterSilence")->setCurrentIndex(c.after);
        window->findChild<QSpinBox*>("spinSilenceSeconds")->setValue(c.seconds);
        window->PushButtonAdd_Click();
        ASSERT_EQ(window->list()->count(), 1)
            << window->findChild<QLabel*>("ProblemLabel")->text().toStdString();
        EXPECT_TRUE(window->list()->item(0)->text().endsWith(c.told))
            << window->list()->item(0)->text().toStdString();
        // Read from the file the window writes, as the scheduler would read it.
        QSettings file(settingsFilePath(), QSettings::IniFormat);
        QStringList keys;
        for (const QString& key : allKeys) {
            const QVariant value = file.value("Schedule1/" + key);
            // A key the window did not write gives an invalid QVariant and is left out.
            if (value.isValid())
                keys << key + "=" + value.toString();
        }
        EXPECT_EQ(keys, c.keys);

        // Chosen again after the fields changed, the line shows its own.
        window->findChild<QCheckBox*>("chkSplitAtTracks")->setChecked(!c.tracks);
        window->findChild<QCheckBox*>("chkStartOnSound")->setChecked(!c.onSound);
        // (after + 1) % 3 always picks another of the three entries: 0 gives 1, 1 gives 2, and 2
        // gives 0.
        window->findChild<QComboBox*>("cboAfterSilence")->setCurrentIndex((c.after + 1) % 3);
        // Clearing the selection first makes choosing row 0 a real change, so the window loads
        // that row's schedule into the fields again.
        window->list()->setCurrentRow(-1);
        window->list()->setCurrentRow(0);
        EXPECT_EQ(window->findChild<QCheckBox*>("chkSplitAtTracks")->isChecked(), c.tracks);
        EXPECT_EQ(window->findChild<QCheckBox*>("chkStartOnSound")->isChecked(), c.onSound);
        EXPECT_EQ(window->findChild<QComboBox*>("cboAfterSilence")->currentIndex(), c.after);
        EXPECT_EQ(window->findChild<QSpinBox*>("spinSoundLevel")->value(), c.level);
    }
}

TEST(FormScheduleText, LengthsAndTimesReadAndWrittenAsTyped) {
    // lengthText leaves out parts that are zero: 3620 s is 1 h 20 s, with no 0 min in between.
    const std::pair<qint64, const char*> lengths[] = {{20, "20 s"},        {60, "1 min"},
                                                      {90, "1 min 30 s"},  {3600, "1 h"},
                                                      {3900, "1 h 5 min"}, {3620, "1 h 20 s"}};
    for (const auto& [seconds, text] : lengths)
        EXPECT_EQ(FormSchedule::lengthText(seconds), text);
    // parseLength reads h:mm:ss and ignores spaces around the text, and it reads a bare number as
    // minutes: 45 gives 45 × 60 = 2700 s. A zero length, 60 minutes and the displayed form '20 s'
    // are all refused.
    const std::pair<const char*, std::optional<qint64>> typed[] = {
        {"0:00:20", 20},        {"1:30:00", 5400},         {" 2:00:05 ", 7205},
        {"45", 2700},           {"0:00:00", std::nullopt}, {"1:60:00", std::nullopt},
        {"20 s", std::nullopt}, {"", std::nullopt}};
    for (const auto& [text, seconds] : typed)
        EXPECT_EQ(FormSchedule::parseLength(text), seconds) << text;
    // parseTime accepts H:mm without seconds but refuses 24:00:00, a seconds field of one digit,
    // and words.
    const std::pair<const char*, std::optional<QTime>> times[] = {{"23:15:30", QTime(23, 15, 30)},
                                                                  {"7:05", QTime(7, 5)},
                                                                  {"24:00:00", std::nullopt},
                                                                  {"23:15:3", std::nullopt},
                                                                  {"noon", std::nullopt}};
    for (const auto& [text, time] : times)
        EXPECT_EQ(FormSchedule::parseTime(text), time) << text;
}

// Closing with a schedule to come asks whether to keep running; kept, the
// program lives on as a tray icon (or minimised without a tray) and records.
TEST_F(Form1Schedule, ClosingWithAScheduleToComeOffersTheBackground) {
    // Each row gives whether a tray exists, whether a schedule is written and the answer to the
    // closing question, then what must follow: a question, an end, a hidden or minimised window.
    const struct {
        const char* name;
        bool tray;
        bool scheduled;
        Dialogs::Answer answer;
        bool asked, ended, hidden, minimised;
    } cases[] = {
        {"kept in the tray", true, true, Dialogs::Answer::Yes, true, false, true, false},
        {"no tray: minimised", false, true, Dialogs::Answer::Yes, true, false, false, true},
        {"quit", true, true, Dialogs::Answer::No, true, true, true, false},
        {"cancelled", true, true, Dialogs::Answer::Cancel, true, false, false, false},
        {"nothing scheduled", true, false, Dialogs::Answer::Cancel, false, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trayAvailable = c.tray;
        // Removing the ini file keeps the previous case's schedule from carrying over.
        QFile::remove(dir.filePath("config/Tarnwell.ini"));
        if (c.scheduled)
            scheduleIn(60, 2);
        load();
        // Shown first, so that hiding or minimising by close() can be observed.
        form->show();
        if (c.scheduled)
            QTest::qWaitFor([this] { return !label().isEmpty(); }, 5000);
        EXPECT_EQ(label().endsWith(c.tray ? "\nRecords with the window closed if kept in the tray"
                                          : "\nNo tray here: records while the window is open "
                                            "or minimised"),
                  c.scheduled)
            << label().toStdString();
        boxes.messageAnswers = {c.answer};
        // close() shows the question through the scripted boxes, which answer with the row's
        // answer.
        form->close();
        ASSERT_EQ(boxes.messageTexts().size(), c.asked ? 1 : 0);
        if (c.asked) {
            EXPECT_TRUE(boxes.messageTexts()[0].startsWith(
                "The next scheduled recording starts " +
                clock.addSecs(60).toString("ddd yyyy-MM-dd HH:mm:ss") +
                ".\r\nSchedules record only while Echotrap runs. Keep it running in the "
                "background?\r\n"))
                << boxes.messageTexts()[0].toStdString();
            EXPECT_EQ(boxes.shown[0].buttons, Dialogs::Buttons::YesNoCancel);
        }
        EXPECT_EQ(form->ended(), c.ended);
        EXPECT_EQ(form->isHidden(), c.hidden);
        EXPECT_EQ(form->isMinimized(), c.minimised);
        EXPECT_EQ(form->trayIcon() != nullptr, c.tray && c.answer == Dialogs::Answer::Yes);
        // Only the tray row is left running and hidden. Its 64 seconds reach the start at 60, the
        // two seconds of take, and the save.
        if (!c.ended && c.hidden) {
            // Out of sight, it still records on time.
            live(64);
            EXPECT_EQ(QDir(folder()).entryList(QDir::Files).size(), 1);
            // The tray's menu brings the window back.
            auto* menu = form->findChild<QMenu*>("TrayMenu");
            ASSERT_NE(menu, nullptr);
            // The first action of the tray menu brings the window back.
            menu->actions().at(0)->trigger();
            EXPECT_TRUE(form->isVisible());
        }
        // The window is destroyed before the next case loads its own, and the folder is removed so
        // the file count starts again at zero.
        form.reset();
        QDir(folder()).removeRecursively();
    }
}

// The setting that starts Echotrap hidden at login writes its autostart entry and
// removes it again.
TEST_F(Form1Schedule, StartHiddenAtLoginWritesAndRemovesTheAutostartEntry) {
    load();
    click("PushButtonSchedule");
    auto* box = form->scheduleWindow()->findChild<QCheckBox*>("chkStartAtLogin");
    ASSERT_NE(box, nullptr);
    // entryPath() lies under the configuration folder that XDG_CONFIG_HOME names.
    const QString entry = autostart::entryPath();
    EXPECT_TRUE(entry.startsWith(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"))));
    EXPECT_FALSE(box->isChecked());
    // Ticking writes the entry at once; the file is opened straight after.
    box->setChecked(true);
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n")) << text.toStdString();
    EXPECT_TRUE(text.contains(
        "\nExec=" + autostart::execLine(QCoreApplication::applicationFilePath()) + "\n"))
        << text.toStdString();
    // Unticking deletes the entry file.
    box->setChecked(false);
    EXPECT_FALSE(QFile::exists(entry));
}

TEST(Autostart, ExecLineIsQuotedAsDesktopEntriesRequire) {
    const std::pair<QString, QString> cases[] = {
        {"/usr/bin/echotrap", R"("/usr/bin/echotrap" --hidden)"},
        {"/opt/my apps/echotrap", R"("/opt/my apps/echotrap" --hidden)"},
        {"/opt/$x/a\"b", R"("/opt/\\$x/a\\"b" --hidden)"},
        {"/opt/back\\slash", R"("/opt/back\\\\slash" --hidden)"},
    };
    for (const auto& [program, line] : cases)
        EXPECT_EQ(autostart::execLine(program), line) << program.toStdString();
}

} // namespace
