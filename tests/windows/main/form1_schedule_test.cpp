#include "FakeServerWindowTest.h"
#include "recorder/Recorder.h"
#include "recorder/Scheduler.h"
#include "windows/schedule/FormSchedule.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <iostream>
#include <vector>

namespace {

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
        setSteadyClock({});
    }
    void load() {
        form = std::make_unique<Form1>(Form1::Services{[] { return 0.5; }, {}});
        form->Form_Load();
        form->scheduleTimer().setInterval(10);
        boxes.clear();
    }
    QString label() { return form->findChild<QLabel*>("ScheduleLabel")->text(); }
    // Moves the clock a second at a time, letting the timers run, with a second
    // of sound for whatever records.
    void live(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            advance(1);
            if (server->capturing())
                server->capture(11025);
            QTest::qWait(30);
        }
    }
    QString folder() {
        QDir(dir.path()).mkpath("scheduled");
        return dir.filePath("scheduled");
    }
};

TEST_F(Form1Schedule, FiresWhileABoxIsOpenAndSavesIntoItsFolderWithoutABox) {
    const QDateTime start = clock.addSecs(3);
    QSettings settings(dir.filePath("config/Tarnwell.ini"), QSettings::IniFormat);
    settings.setValue("Schedule1/Start", start.toString(Qt::ISODate));
    settings.setValue("Schedule1/Seconds", "4");
    settings.setValue("Schedule1/Folder", folder());
    settings.setValue("Schedule1/Type", "flac");
    settings.sync();

    load();
    QTest::qWait(50);
    EXPECT_TRUE(label().startsWith("Next scheduled recording: ")) << label().toStdString();
    EXPECT_TRUE(label().endsWith("(in 3 s)")) << label().toStdString();

    // The user opened Settings and walked away from its box.
    boxes.messageAnswers = {Dialogs::Answer::Cancel};
    boxes.whileShown = [this](const ScriptedDialogs::Shown&) { live(12); };
    click("PushButton7");

    ASSERT_EQ(boxes.shown.size(), 1u) << boxes.shown.back().text.toStdString();
    const QString saved = Recorder::automaticSaveName(start, start.addSecs(4), 1);
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList{saved});
    EXPECT_TRUE(label().contains("is saved as")) << label().toStdString();
    EXPECT_TRUE(form->readyToRecord());
    QFile log(form->scheduler().logFile());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains(saved.toUtf8()));
}

TEST_F(Form1Schedule, TakeHeldInTheWindowIsNotInterrupted) {
    QSettings settings(dir.filePath("config/Tarnwell.ini"), QSettings::IniFormat);
    settings.setValue("Schedule1/Start", clock.addSecs(2).toString(Qt::ISODate));
    settings.setValue("Schedule1/Seconds", "2");
    settings.setValue("Schedule1/Folder", folder());
    settings.sync();
    load();
    click("PushButton3");
    live(6);
    EXPECT_TRUE(form->stopAllowed());
    EXPECT_TRUE(QDir(folder()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(label().contains("did not start")) << label().toStdString();
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(Form1Schedule, WindowWritesWhatTheSchedulerReads) {
    load();
    click("PushButtonSchedule");
    FormSchedule* window = form->scheduleWindow();
    ASSERT_NE(window, nullptr);
    window->findChild<QDateTimeEdit*>("StartEdit")
        ->setDateTime(QDateTime(QDate(2026, 12, 20), QTime(20, 0)));
    window->findChild<QComboBox*>("cboRepeat")->setCurrentIndex(2);
    window->findChild<QCheckBox*>("WeekdaySun")->setChecked(true);
    window->findChild<QComboBox*>("cboType")->setCurrentIndex(4);
    auto* folderEdit = window->findChild<QLineEdit*>("FolderEdit");

    folderEdit->setText("not/absolute");
    window->PushButtonAdd_Click();
    EXPECT_EQ(window->list()->count(), 0);
    EXPECT_EQ(window->findChild<QLabel*>("ProblemLabel")->text(), "Choose a folder that exists.");

    folderEdit->setText(folder());
    window->PushButtonAdd_Click();
    ASSERT_EQ(window->list()->count(), 1);
    QSettings settings(dir.filePath("config/Tarnwell.ini"), QSettings::IniFormat);
    QStringList problems;
    const std::vector<Schedule> read = readSchedules(settings, problems);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_TRUE(problems.isEmpty());
    EXPECT_EQ(read[0].start, QDateTime(QDate(2026, 12, 20), QTime(20, 0)));
    EXPECT_EQ(read[0].seconds, 3600);
    EXPECT_EQ(read[0].repeatText(), "Sun");
    EXPECT_EQ(read[0].type, 4);
    EXPECT_EQ(read[0].folder, folder());

    window->PushButtonRemove_Click();
    EXPECT_EQ(window->list()->count(), 0);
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
    Scheduler::Parts parts;
    parts.settingsFile = dir.filePath("config/Tarnwell.ini");
    Scheduler other(parts);
    other.tick();

    load();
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
    QObject::connect(&form->timer(), &QTimer::timeout, [&] { ticks.push_back(watch.elapsed()); });
    qint64 saveBegan = -1;
    qint64 saveEnded = -1;
    QTimer saves;
    QObject::connect(&saves, &QTimer::timeout, [&] {
        const bool saving = form->scheduler().savesUnderWay() > 0;
        if (saving && saveBegan < 0)
            saveBegan = watch.elapsed();
        if (!saving && saveBegan >= 0 && saveEnded < 0)
            saveEnded = watch.elapsed();
    });
    saves.start(5);
    live(2 + 180 + 2);
    while (saveEnded < 0 && watch.elapsed() < 120'000)
        QTest::qWait(10);
    ASSERT_GE(saveBegan, 0) << "no save was seen";
    ASSERT_GE(saveEnded, 0) << "the save did not end";

    qint64 latest = 0;
    qint64 latestBefore = 0;
    for (size_t i = 1; i < ticks.size(); ++i) {
        const qint64 late = ticks[i] - ticks[i - 1] - 200;
        if (ticks[i] >= saveBegan && ticks[i - 1] <= saveEnded)
            latest = std::max(latest, late);
        else if (ticks[i] < saveBegan)
            latestBefore = std::max(latestBefore, late);
    }
    std::cout << "save " << saveEnded - saveBegan << " ms; status tick at most " << latest
              << " ms late meanwhile, " << latestBefore << " ms while recording\n";
    EXPECT_LE(latest, 300);
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files),
              QStringList{Recorder::automaticSaveName(start, start.addSecs(180), 3)});
    EXPECT_TRUE(boxes.shown.empty());
}

} // namespace
