#include "FakeServerWindowTest.h"
#include "recorder/Recorder.h"
#include "recorder/Scheduler.h"
#include "windows/schedule/FormSchedule.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSettings>
#include <QTest>
#include <QTimer>

namespace {

class Form1Schedule : public FakeServerWindowTest {
protected:
    void load() {
        form = std::make_unique<Form1>(Form1::Services{[] { return 0.5; }, {}});
        form->Form_Load();
        form->scheduleTimer().setInterval(10);
        boxes.clear();
    }
    QString label() { return form->findChild<QLabel*>("ScheduleLabel")->text(); }
    // Moves the clock a second at a time, with a second of sound for whatever
    // records, until the schedule's timer has seen each second and what it set
    // going has run.
    void live(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            advance(1);
            if (server->capturing())
                server->capture(11025);
            ASSERT_TRUE(scheduleTicks(2));
        }
    }
    // Waits for `count` ticks of the schedule's timer, each handled by the window.
    bool scheduleTicks(int count) {
        int ticks = 0;
        // Connected after the window's own handler, so it runs after it.
        const QMetaObject::Connection counting =
            QObject::connect(&form->scheduleTimer(), &QTimer::timeout, [&ticks] { ++ticks; });
        const bool seen = QTest::qWaitFor([&ticks, count] { return ticks >= count; }, 10000);
        QObject::disconnect(counting);
        return seen;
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
    ASSERT_TRUE(scheduleTicks(1));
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

} // namespace
