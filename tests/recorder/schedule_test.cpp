/*
 * Checks the reading of schedule groups and the Scheduler that performs them. The Schedule tests
 * write one INI group to a temporary file, parse it with scheduleFromSettings, and check its
 * occurrences, its refusal reasons and what survives a round trip through writeSchedules and
 * readSchedules. The SchedulerTest fixture installs a fake sound server as the audio backend and
 * drives a Scheduler with a wall clock and a steady clock that it moves itself, feeding a second
 * of sound each tick and waiting for saves before the next one. Results are read back from the
 * save folder, the emitted notices, the settings file and the log beside it; the last test shares
 * the lock folder with a second process.
 */
#include "FakeAudioBackend.h"

#include "platform/mci/Mci.h"
#include "platform/mci/SoundSplit.h"
#include "platform/mci/Spool.h"
#include "recorder/Schedule.h"
#include "recorder/Scheduler.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <ctime>
#include <gtest/gtest.h>
#include <optional>
#include <utility>

namespace {

// With no offset in the text, Qt::ISODate yields a local time, so these moments follow whatever TZ
// is in force; text that does not parse gives an invalid QDateTime.
QDateTime at(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

// Central European time, with its changes written out so no time zone files are needed:
// 2026-03-29 02:00 becomes 03:00, 2026-10-25 03:00 becomes 02:00.
class CentralEuropeanTime {
public:
    // Both the old value and whether TZ was set at all are kept, so the destructor can tell an
    // empty TZ from an unset one. In the POSIX rule, "-1" means one hour east of UTC, since POSIX
    // counts offsets westward; tzset makes the C library reread TZ at once.
    CentralEuropeanTime() : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        tzset();
    }
    // Puts TZ back as it was before, or removes it if it was unset, so later tests see the host's
    // zone again.
    ~CentralEuropeanTime() {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        // Without this call the C library would keep using the Central European rules after TZ is
        // restored.
        tzset();
    }

private:
    // The TZ value before construction, used only when m_had is true.
    QByteArray m_old;
    bool m_had;
};

// The temporary folder lives until return, which is after QSettings has read the file. Folder is
// always appended as the group's last key. The index 0 passed on is the group's position; the
// tests rely on a refused group returning nullopt with its reason in `problem`.
std::optional<Schedule> parse(const QString& folder, const QStringList& lines, QString& problem) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("s.ini"));
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    // Keys are joined one per line under [Schedule1], so each entry of `lines` must be a complete
    // "Key=value" line.
    f.write(("[Schedule1]\n" + lines.join(u'\n') + "\nFolder=" + folder + "\n").toUtf8());
    f.close();
    QSettings settings(file, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Schedule1"));
    return scheduleFromSettings(settings, 0, problem);
}

// Each case gives a moment and the occurrence current() must return for it. An occurrence runs
// from its start up to, but not including, its end: at exactly 22:00 the once-only 20:00 to 22:00
// take is over. A daily 23:30 take of 3600 s is still running at 00:10 the next day. An End
// earlier in the day than Start spans midnight, giving 23:00 to 01:00. With Repeat=Mon,Wed, Start
// supplies only the time of day, and weekday names are read regardless of case and spaces.
TEST(ScheduleTest, OccurrencesOnceDailyWeekdaysAndAcrossMidnight) {
    struct Case {
        const char* name;
        QStringList keys;
        const char* moment;
        const char* start; // of current(moment); empty: none
        const char* end;
    } cases[] = {
        {"once, ahead",
         {"Start=2026-12-20T20:00:00", "Seconds=7200"},
         "2026-12-19T10:00:00",
         "2026-12-20T20:00:00",
         "2026-12-20T22:00:00"},
        {"once, running",
         {"Start=2026-12-20T20:00:00", "Seconds=7200"},
         "2026-12-20T21:00:00",
         "2026-12-20T20:00:00",
         "2026-12-20T22:00:00"},
        {"once, over",
         {"Start=2026-12-20T20:00:00", "Seconds=7200"},
         "2026-12-20T22:00:00",
         "",
         ""},
        {"daily across midnight, on the next day",
         {"Start=2026-12-20T23:30:00", "Seconds=3600", "Repeat=Daily"},
         "2026-12-22T00:10:00",
         "2026-12-21T23:30:00",
         "2026-12-22T00:30:00"},
        {"end across midnight",
         {"Start=2026-12-20T23:00:00", "End=2026-12-21T01:00:00", "Repeat=Daily"},
         "2026-12-23T00:59:59",
         "2026-12-22T23:00:00",
         "2026-12-23T01:00:00"},
        {"weekdays: from a Sunday, Monday is next",
         {"Start=2026-12-01T08:00:00", "Seconds=60", "Repeat=Mon,Wed"},
         "2026-12-20T09:00:00",
         "2026-12-21T08:00:00",
         "2026-12-21T08:01:00"},
        {"weekdays: after Monday's, Wednesday's",
         {"Start=2026-12-01T08:00:00", "Seconds=60", "Repeat=mon, WED"},
         "2026-12-21T08:01:00",
         "2026-12-23T08:00:00",
         "2026-12-23T08:01:00"},
    };
    // SCOPED_TRACE puts the case's name on any failure inside the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString problem;
        const std::optional<Schedule> s = parse(QStringLiteral("/tmp"), c.keys, problem);
        ASSERT_TRUE(s) << problem.toStdString();
        const std::optional<Schedule::Occurrence> o = s->current(at(c.moment));
        // An empty start string marks a case where no occurrence is expected.
        if (!*c.start) {
            EXPECT_FALSE(o);
            continue;
        }
        ASSERT_TRUE(o);
        EXPECT_EQ(o->start, at(c.start));
        EXPECT_EQ(o->end, at(c.end));
    }
}

// A refused group must name its first bad key at the start of its problem text. Start must be a
// plain local time, since an explicit offset is refused; a group needs Seconds or End; negative
// Seconds, an End before Start, unknown Repeat, Type, Source or AfterSilence values, and
// out-of-range levels or counts are all refused.
TEST(ScheduleTest, GroupsThatDoNotMakeAScheduleAreRefusedWithTheirReason) {
    const std::pair<QStringList, const char*> cases[] = {
        {{"Start=tomorrow", "Seconds=10"}, "Start"},
        {{"Start=2026-12-20T20:00:00+01:00", "Seconds=10"}, "Start"},
        {{"Start=2026-12-20T20:00:00"}, "neither Seconds nor End"},
        {{"Start=2026-12-20T20:00:00", "Seconds=-5"}, "Seconds"},
        {{"Start=2026-12-20T20:00:00", "End=2026-12-20T19:00:00"}, "End"},
        {{"Start=2026-12-20T20:00:00", "Seconds=10", "Repeat=Weekly"}, "Repeat"},
        {{"Start=2026-12-20T20:00:00", "Seconds=10", "Type=aiff"}, "Type"},
        {{"Start=2026-12-20T20:00:00", "Seconds=10", "Source=microphone"}, "Source"},
        {{"Start=2026-12-20T20:00:00", "Seconds=10", "Source=program"}, "Source"},
        {{"Start=2026-12-20T20:00:00", "Seconds=10", "Rate=12345"}, "Rate"},
        {{"Start=2026-12-20T20:00:00", "Seconds=10", "Rate=fast"}, "Rate"},
        {{"Start=2026-12-20T20:00:00", "Seconds=10", "Channels=6"}, "Rate, Channels"},
        {{"Start=2026-12-20T20:00:00", "Seconds=10", "Bits=24"}, "Rate, Channels or Bits"},
        {{"Start=2026-12-20T20:00:00", "Seconds=10", "StartOnSound=yes"}, "StartOnSound"},
        {{"Start=2026-12-20T20:00:00", "Seconds=10", "SplitAtTracks=1"}, "SplitAtTracks"},
        {{"Start=2026-12-20T20:00:00", "Seconds=10", "SoundLevel=6"}, "SoundLevel"},
        {{"Start=2026-12-20T20:00:00", "Seconds=10", "SoundLevel=quiet"}, "SoundLevel"},
        {{"Start=2026-12-20T20:00:00", "Seconds=10", "SilenceSeconds=0"}, "SilenceSeconds"},
        {{"Start=2026-12-20T20:00:00", "Seconds=10", "AfterSilence=pause"}, "AfterSilence"},
    };
    // Only the beginning of the problem is compared, so the rest of the wording may change freely.
    for (const auto& [keys, reason] : cases) {
        SCOPED_TRACE(keys.join(' ').toStdString());
        QString problem;
        EXPECT_FALSE(parse(QStringLiteral("/tmp"), keys, problem));
        EXPECT_TRUE(problem.startsWith(QString::fromLatin1(reason))) << problem.toStdString();
    }
    // The folder is checked as well: a relative path refuses the group with a problem that starts
    // with "Folder".
    QString problem;
    EXPECT_FALSE(parse(QStringLiteral("relative/folder"),
                       {"Start=2026-12-20T20:00:00", "Seconds=10"}, problem));
    EXPECT_TRUE(problem.startsWith("Folder"));
}

// A schedule's own format and source, whatever the settings window holds; what
// became of it is kept with it.
TEST(ScheduleTest, SilenceKeysAreReadAndWrittenBack) {
    // The expected silence rules for each key set; splitSeconds is compared only when split is on.
    const struct {
        QStringList keys;
        bool onSound;
        double level;
        std::optional<double> stopAfter;
        bool split;
        double splitSeconds;
    } cases[] = {
        {{}, false, -45, std::nullopt, false, 5},
        {{"StartOnSound=true"}, true, -45, std::nullopt, false, 5},
        {{"StartOnSound=true", "SoundLevel=-38.5", "AfterSilence=stop", "SilenceSeconds=7"},
         true,
         -38.5,
         7,
         false,
         5},
        {{"AfterSilence=Split", "SilenceSeconds=3"}, false, -45, std::nullopt, true, 3},
        {{"AfterSilence=record", "SilenceSeconds=3"}, false, -45, std::nullopt, false, 5},
        {{"SplitAtTracks=true"}, false, -45, std::nullopt, false, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys.join(' ').toStdString());
        QString problem;
        std::optional<Schedule> s =
            parse("/tmp", QStringList{"Start=2026-12-20T20:00:00", "Seconds=10"} + c.keys, problem);
        ASSERT_TRUE(s) << problem.toStdString();
        QTemporaryDir dir;
        QSettings file(dir.filePath("s.ini"), QSettings::IniFormat);
        // A one-element vector is written so readSchedules can be checked to return exactly that
        // one schedule.
        std::vector<Schedule> written{*s};
        writeSchedules(file, written);
        QStringList problems;
        const std::vector<Schedule> read = readSchedules(file, problems);
        ASSERT_EQ(read.size(), 1u) << problems.join(' ').toStdString();
        // SplitAtTracks is expected only for the key set that turns it on.
        const bool tracks = c.keys.contains("SplitAtTracks=true");
        EXPECT_EQ(s->splitAtTracks, tracks);
        EXPECT_EQ(read[0].splitAtTracks, tracks);
        // The same rules must hold for the schedule as parsed and as read back from the written
        // file.
        for (const SilenceRules& rules : {s->silence, read[0].silence}) {
            EXPECT_EQ(rules.startOnSound, c.onSound);
            EXPECT_EQ(rules.thresholdDb, c.level);
            EXPECT_EQ(rules.stopAfterSilenceSeconds, c.stopAfter);
            EXPECT_EQ(rules.splitAtSilence, c.split);
            if (c.split)
                EXPECT_EQ(rules.splitSilenceSeconds, c.splitSeconds);
        }
    }
}

// With no format keys a schedule records at 44100 Hz, 2 channels, 16 bits, and its sourceText() is
// empty. A program source is told by its program name, and ProgramBinary and Outcome must survive
// writing and reading.
TEST(ScheduleTest, FormatSourceAndOutcomeAreReadAndWrittenBack) {
    const struct {
        QStringList keys;
        int rate, channels, bits;
        QString source; // as sourceText() tells it
    } cases[] = {
        {{}, 44100, 2, 16, ""},
        {{"Rate=22050", "Channels=1", "Bits=8", "Source=input"}, 22050, 1, 8, "the default input"},
        {{"Source=monitor"}, 44100, 2, 16, "what this computer plays"},
        {{"Source=call"}, 44100, 2, 16, "this computer and the microphone"},
        {{"Source=program", "Program=Radio", "ProgramBinary=radio", "Outcome=missed"},
         44100,
         2,
         16,
         "the program Radio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys.join(' ').toStdString());
        QString problem;
        std::optional<Schedule> s =
            parse("/tmp", QStringList{"Start=2026-12-20T20:00:00", "Seconds=10"} + c.keys, problem);
        ASSERT_TRUE(s) << problem.toStdString();
        EXPECT_EQ(s->rate, c.rate);
        EXPECT_EQ(s->channels, c.channels);
        EXPECT_EQ(s->bits, c.bits);
        EXPECT_EQ(s->sourceText(), c.source);

        QTemporaryDir dir;
        QSettings file(dir.filePath("s.ini"), QSettings::IniFormat);
        std::vector<Schedule> written{*s};
        writeSchedules(file, written);
        QStringList problems;
        const std::vector<Schedule> read = readSchedules(file, problems);
        ASSERT_EQ(read.size(), 1u) << problems.join(' ').toStdString();
        // Format and source are compared through their texts, so two schedules with the same text
        // count as equal here.
        EXPECT_EQ(read[0].formatText(), s->formatText());
        EXPECT_EQ(read[0].sourceText(), s->sourceText());
        EXPECT_EQ(read[0].programBinary, s->programBinary);
        EXPECT_EQ(read[0].outcome, s->outcome);
    }
}

// The scheduler over the fake sound server, its clocks moved by the test: the
// wall clock, which the user may change, and the steady one, which only runs.
class SchedulerTest : public testing::Test {
protected:
    // The fake server's factory must be installed before make(), so every Scheduler and Recorder
    // built in a test captures from it.
    void SetUp() override { mci::setAudioBackendFactory(server->factory()); }
    // The scheduler is destroyed while the fake factory is still installed, and only then is the
    // factory cleared.
    void TearDown() override {
        scheduler.reset();
        mci::setAudioBackendFactory({});
    }

    // The settings file is truncated and rewritten, with each %1 in `text` replaced by the save
    // folder's path.
    void write(const QString& text) {
        QFile f(settingsFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.arg(folder.path()).toUtf8());
    }
    // The settings file sits in `home`, which is also the lock folder and the place of the
    // scheduler's log.
    QString settingsFile() const { return home.filePath(QStringLiteral("Tarnwell.ini")); }
    // The clocks and window hooks capture `this`, so a test moves time or marks the window busy
    // simply by changing the fixture's fields between ticks.
    Scheduler::Parts parts() {
        Scheduler::Parts parts;
        parts.settingsFile = settingsFile();
        parts.clock = [this] { return clock; };
        parts.steadyClock = [this] { return steadyMs; };
        parts.windowBusy = [this] { return windowBusy; };
        parts.takeSettings = [this] { return windowSettings; };
        parts.lockFolder = home.path();
        return parts;
    }
    // Each notice the scheduler emits is collected, so tests can count substrings with count().
    void make() {
        scheduler = std::make_unique<Scheduler>(parts());
        QObject::connect(scheduler.get(), &Scheduler::notice,
                         [this](const QString& text) { notices << text; });
    }
    // Ticks every `stepSeconds` until `until`, feeding a second of sound to
    // whatever records at each step; a save under way ends within its step.
    void run(const QDateTime& until, int stepSeconds = 1) {
        // Both clocks advance before each tick, so the first tick already sees clock + step. For
        // example, from 19:59:50 to 19:59:59 with 1 s steps there are nine ticks, the last at
        // 19:59:59.
        while (clock < until) {
            clock = clock.addSecs(stepSeconds);
            steadyMs += stepSeconds * 1000;
            // 11025 frames are fed only while something captures, giving one second of sound per
            // step at 11025 Hz whatever the step's length.
            if (server->capturing())
                server->capture(11025);
            scheduler->tick();
            settle();
        }
    }
    // Events are processed at least once; while saves are still under way the loop sleeps 2 ms and
    // repeats, for at most 20 s. The comma expression runs msleep inside the condition and always
    // yields true.
    void settle() {
        QElapsedTimer waited;
        waited.start();
        do
            QCoreApplication::processEvents();
        while (scheduler->savesUnderWay() > 0 && waited.elapsed() < 20'000 &&
               (QThread::msleep(2), true));
    }
    // Sorted by name, so lists of saved files compare in a fixed order.
    QStringList saved() const { return QDir(folder.path()).entryList(QDir::Files, QDir::Name); }
    // Counts notices containing `text` anywhere, not whole notices.
    int count(const char* text) const {
        return int(notices.filter(QString::fromLatin1(text)).size());
    }
    // A new QSettings each call, so the value is what is in the file now, not a cached one.
    QString handled(const char* group) const {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        return settings.value(QString::fromLatin1(group) + QStringLiteral("/Handled")).toString();
    }
    // An unreadable or absent log reads as an empty string.
    QString log() const {
        QFile file(scheduler->logFile());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    std::shared_ptr<mci::FakeSoundServer> server = std::make_shared<mci::FakeSoundServer>();
    QTemporaryDir home;
    QTemporaryDir folder;
    QDateTime clock;
    // The steady clock starts well above zero and only ever grows in these tests, independently of
    // `clock`.
    qint64 steadyMs = 1'000'000;
    bool windowBusy = false;
    // What the settings window would record with; the scheduler reads it through
    // parts.takeSettings.
    TakeSettings windowSettings;
    std::unique_ptr<Scheduler> scheduler;
    QStringList notices;
};

// The schedule is five seconds at 20:00 with Type=flac and nothing else. The take must start by
// the tick at 20:00:01, not before, and use the schedule's default format rather than the
// window's.
TEST_F(SchedulerTest, RecordsAtItsTimeAndSavesIntoItsFolderWithNobodyAsked) {
    write("[Schedule1]\nStart=2026-12-20T20:00:00\nSeconds=5\nFolder=%1\nType=flac\n");
    clock = at("2026-12-20T19:59:50");
    make();
    run(at("2026-12-20T19:59:59"));
    EXPECT_FALSE(server->capturing());
    EXPECT_EQ(scheduler->nextStart(), at("2026-12-20T20:00:00"));
    run(at("2026-12-20T20:00:01"));
    EXPECT_TRUE(server->capturing());
    EXPECT_EQ(server->captureFormat(), (mci::AudioFormat{44100, 2, 16}))
        << "its own format, not the settings window's";
    EXPECT_EQ(server->captureFragment(), std::chrono::milliseconds(QuietFragmentMs));
    EXPECT_EQ(scheduler->recordingUntil(), at("2026-12-20T20:00:05"));
    run(at("2026-12-20T20:00:10"));
    // The save name comes from the occurrence's start and end, not from when the ticks happened.
    EXPECT_EQ(saved(), QStringList{Recorder::automaticSaveName(at("2026-12-20T20:00:00"),
                                                               at("2026-12-20T20:00:05"), 1)});
    EXPECT_EQ(count("is saved as"), 1);
    // A notice reading " records ." would mean no source was named before the full stop.
    EXPECT_EQ(count(" records ."), 0) << notices.join('|').toStdString();
    // What became of it stays with it.
    QSettings file(settingsFile(), QSettings::IniFormat);
    // The schedule's Outcome key records the full path of the saved file.
    EXPECT_EQ(file.value("Schedule1/Outcome").toString(),
              "recorded as " + QDir(folder.path()).filePath(saved()[0]));
    // A once-only schedule whose occurrence is done has no next start.
    EXPECT_FALSE(scheduler->nextStart());
    // The log beside the settings holds what was told.
    QFile log(scheduler->logFile());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("is saved as"));
}

// A schedule that waits for sound and stops after silence: its take keeps a
// second before the sound, ends the silence after it, long before its time,
// and the settings window's own silence options play no part.
TEST_F(SchedulerTest, WaitsForSoundAndStopsAfterSilenceAsItsGroupSays) {
    // 11025 Hz mono at 60 s, waiting for sound and stopping after 3 s of silence, so the take
    // should end long before its time.
    write("[Schedule1]\nStart=2026-12-20T20:00:00\nSeconds=60\nFolder=%1\nType=wav\n"
          "Rate=11025\nChannels=1\nStartOnSound=true\nAfterSilence=stop\nSilenceSeconds=3\n");
    // The window's split option is turned on here so that any part it played would show as a split
    // file.
    windowSettings.silence.splitAtSilence = true;
    clock = at("2026-12-20T19:59:59");
    make();
    // Zeroed bytes making one second of mono 16-bit silence: 11025 frames of 2 bytes.
    const std::vector<char> quiet(11025 * 2, 0);
    int soundAt = 0;
    int stoppedAt = 0;
    // Second 0 is 20:00:00. Sound is fed at seconds 4 and 5 and silence otherwise, so soundAt
    // becomes 4 and silence resumes at second 6.
    for (int second = 0; second < 30 && stoppedAt == 0; ++second) {
        clock = clock.addSecs(1);
        steadyMs += 1000;
        if (server->capturing()) {
            if (second >= 4 && second < 6) {
                server->capture(11025);
                soundAt = soundAt == 0 ? second : soundAt;
            } else {
                server->deliver(quiet);
            }
        }
        scheduler->tick();
        settle();
        // The loop ends at the first step after the sound at which nothing captures any more.
        if (soundAt != 0 && !server->capturing())
            stoppedAt = second;
    }
    ASSERT_NE(stoppedAt, 0) << notices.join('|').toStdString();
    // The silence delivered, its last second included.
    EXPECT_GE(stoppedAt - 5, 3) << "not before 3 s of silence";
    EXPECT_LE(stoppedAt - 5, 4);
    EXPECT_EQ(count("stops after 3 s below -45 dBFS"), 1) << notices.join('|').toStdString();
    ASSERT_EQ(saved().size(), 1) << saved().join(' ').toStdString();
    mci::SoundLevels levels;
    std::string error;
    ASSERT_TRUE(mci::readSoundLevels(
        QFile::encodeName(QDir(folder.path()).filePath(saved()[0])).toStdString(), levels, error))
        << error;
    // A second before the sound, its 2 s and the 3 s of silence after it.
    EXPECT_NEAR(double(levels.totalFrames) / 11025, 6, 0.1);
    // A file ending in -01.wav would mean the take had been split.
    EXPECT_FALSE(saved()[0].endsWith("-01.wav")) << "the window's split played a part";
    EXPECT_EQ(count("is saved as"), 1);
}

// With no Source key the schedule records the window's program, here Radio; with Source=monitor it
// records no program at all.
TEST_F(SchedulerTest, SourceLeftOutIsTheSettingsWindowsOneProgramIncluded) {
    windowSettings.programName = QStringLiteral("Radio");
    windowSettings.programBinary = QStringLiteral("radio");
    server->startProgramStream("Radio", "radio");
    for (const auto& [source, program] :
         {std::pair{"", std::optional<std::string>("Radio")},
          std::pair{"Source=monitor\n", std::optional<std::string>()}}) {
        SCOPED_TRACE(source);
        write(QStringLiteral("[Schedule1]\nStart=2026-12-20T20:00:00\nSeconds=5\nFolder=%1\n") +
              QString::fromLatin1(source));
        clock = at("2026-12-20T19:59:59");
        make();
        run(at("2026-12-20T20:00:01"));
        ASSERT_TRUE(server->capturing());
        EXPECT_EQ(server->capturedProgram(), program);
        // Destroyed before the next case rewrites the file and moves the clock back, so each case
        // starts from a fresh Scheduler.
        scheduler.reset();
    }
}

// Each run starts at noon on the day before a change and ticks for three days in 20 s steps, 12960
// ticks. The spring night has no 02:30 and the autumn one has two, but each must yield exactly
// three takes and no missed notice.
TEST_F(SchedulerTest, DaylightSavingChangesNeitherSkipNorDoubleATake) {
    CentralEuropeanTime zone;
    for (const char* night : {"2026-03-28T12:00:00", "2026-10-24T12:00:00"}) {
        SCOPED_TRACE(night);
        // Files and notices from the spring case are removed, so the counts concern the autumn
        // case alone.
        for (const QString& f : saved())
            QFile::remove(folder.filePath(f));
        notices.clear();
        // 02:30 is skipped on the spring night and comes twice on the autumn one.
        write(QStringLiteral("[Schedule1]\nStart=") +
              at(night).date().addDays(1).toString(Qt::ISODate) +
              QStringLiteral("T02:30:00\nSeconds=600\nRepeat=Daily\nFolder=%1\n"));
        clock = at(night);
        make();
        run(clock.addDays(3), 20);
        EXPECT_EQ(count("records"), 3) << notices.join('\n').toStdString();
        EXPECT_EQ(saved().size(), 3) << saved().join(' ').toStdString();
        EXPECT_EQ(count("Missed"), 0);
        scheduler.reset();
    }
}

// At 09:10 the 08:00 one-minute take is long over and is told as missed; the 09:00 hour-long one
// still has time left and starts at once, late. A single tick must do both.
TEST_F(SchedulerTest, MissedStartIsToldOnceAndOneWhoseEndIsAheadStartsLate) {
    write("[Schedule1]\nStart=2026-12-20T08:00:00\nSeconds=60\nFolder=%1\n"
          "[Schedule2]\nStart=2026-12-20T09:00:00\nSeconds=3600\nFolder=%1\n");
    clock = at("2026-12-20T09:10:00");
    make();
    scheduler->tick();
    EXPECT_EQ(count("Missed the scheduled recording of 2026-12-20 08:00:00"), 1);
    EXPECT_EQ(count("starts late"), 1);
    EXPECT_TRUE(server->capturing());
    // From 09:10 in 30 s steps the last tick falls at 10:00:30, after the late take's end at
    // 10:00; only its file is saved.
    run(at("2026-12-20T10:00:02"), 30);
    EXPECT_EQ(saved().size(), 1);
    // The next start of the program tells nothing again.
    scheduler.reset();
    notices.clear();
    // A fresh Scheduler over the same settings must stay silent, so neither the missed nor the
    // late take is told again after a restart.
    make();
    run(at("2026-12-20T10:00:10"));
    EXPECT_TRUE(notices.isEmpty()) << notices.join('\n').toStdString();
}

// While the window is recording the occurrence is skipped and told once, and the next day's
// occurrence becomes the next start.
TEST_F(SchedulerTest, TakeInTheWindowIsNotInterruptedAndTheNextDayRecords) {
    write("[Schedule1]\nStart=2026-12-20T20:00:00\nSeconds=5\nRepeat=Daily\nFolder=%1\n");
    clock = at("2026-12-20T19:59:58");
    make();
    windowBusy = true;
    run(at("2026-12-20T20:00:10"));
    EXPECT_FALSE(server->capturing());
    EXPECT_EQ(count("did not start: the window is recording"), 1);
    EXPECT_EQ(scheduler->nextStart(), at("2026-12-21T20:00:00"));
    windowBusy = false;
    // Five-second steps over a day; the window is free again, so the 21st's take records and is
    // saved.
    run(at("2026-12-21T20:00:10"), 5);
    EXPECT_EQ(saved().size(), 1);
}

// The scheduler rereads the settings file when its modification time changes; a bad group is told
// with its name and key while the good ones still apply.
TEST_F(SchedulerTest, ChangedFileIsPickedUpAndBadGroupsAreTold) {
    write("[Schedule1]\nStart=2026-12-20T20:00:00\nSeconds=5\nFolder=%1\n");
    clock = at("2026-12-20T12:00:00");
    make();
    scheduler->tick();
    EXPECT_EQ(scheduler->nextStart(), at("2026-12-20T20:00:00"));
    write("[Schedule1]\nStart=2026-12-20T13:00:00\nSeconds=5\nFolder=%1\n"
          "[Schedule2]\nStart=soon\nSeconds=5\nFolder=%1\n");
    // A file written in the same millisecond as the last read looks unchanged.
    QFile file(settingsFile());
    ASSERT_TRUE(file.open(QIODevice::Append));
    // The file's time is set five seconds ahead of now, so it differs from the time of the last
    // read even if both fell in the same millisecond.
    file.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
    file.close();
    scheduler->tick();
    EXPECT_EQ(scheduler->nextStart(), at("2026-12-20T13:00:00"));
    EXPECT_EQ(count("[Schedule2]: Start is not"), 1);
}

// The two schedules overlap from 20:00:30 to 20:00:35 and save into different folders. Both takes
// must run at once, and recordingUntil reports the later end, 20:00:45.
TEST_F(SchedulerTest, OverlappingSchedulesEachRecordTheirOwnTake) {
    QTemporaryDir other;
    write(QStringLiteral("[Schedule1]\nStart=2026-12-20T20:00:25\nSeconds=20\nFolder=%1\n"
                         "[Schedule2]\nStart=2026-12-20T20:00:30\nSeconds=5\nFolder=") +
          other.path() + u'\n');
    clock = at("2026-12-20T20:00:00");
    make();
    run(at("2026-12-20T20:00:31"));
    EXPECT_EQ(scheduler->takesUnderWay(), 2);
    EXPECT_EQ(scheduler->recordingUntil(), at("2026-12-20T20:00:45"));
    run(at("2026-12-20T20:00:50"));
    EXPECT_EQ(saved(), QStringList{Recorder::automaticSaveName(at("2026-12-20T20:00:25"),
                                                               at("2026-12-20T20:00:45"), 0)});
    EXPECT_EQ(QDir(other.path()).entryList(QDir::Files),
              QStringList{Recorder::automaticSaveName(at("2026-12-20T20:00:30"),
                                                      at("2026-12-20T20:00:35"), 0)});
    EXPECT_EQ(count("records"), 2) << notices.join('\n').toStdString();
    EXPECT_EQ(count("is saved as"), 2);
    EXPECT_EQ(count("did not start"), 0);
}

// The wall clock jumps while the program runs: an occurrence jumped over is
// reported as missed, and a take runs its length whatever the wall clock says.
TEST_F(SchedulerTest, ChangesOfTheWallClockNeitherLoseNorBendASchedule) {
    // The occurrence always starts at 20:00:30. Skipping 300 s from 20:00:10 passes over all of a
    // 20 s once-only take, so it is missed and nothing is saved; skipping a day misses the 20th's
    // daily take and records the 21st's. Jumps inside a take leave its length alone: +10 s still
    // gives 20:00:30 to 20:01:00, and -60 s gives 20:00:30 to 20:00:50 with no second take.
    struct Case {
        const char* name;
        const char* keys;
        const char* jumpAt;
        qint64 jumpSeconds;
        const char* until;
        const char* missed;    // the occurrence reported as missed; empty: none
        const char* handled;   // Handled= afterwards
        const char* takeStart; // of the one file saved; empty: none
        const char* takeStop;
    } cases[] = {
        {"+300 s over a whole one-time occurrence", "Seconds=20", "2026-12-20T20:00:10", 300,
         "2026-12-20T20:06:00", "2026-12-20 20:00:30 to 20:00:50", "2026-12-20", "", ""},
        {"a day over a daily one", "Seconds=20\nRepeat=Daily", "2026-12-20T20:00:10", 86400,
         "2026-12-21T20:01:00", "2026-12-20 20:00:30 to 20:00:50", "2026-12-21",
         "2026-12-21T20:00:30", "2026-12-21T20:00:50"},
        {"+10 s into a 30 s take", "Seconds=30", "2026-12-20T20:00:40", 10, "2026-12-20T20:01:30",
         "", "2026-12-20", "2026-12-20T20:00:30", "2026-12-20T20:01:00"},
        {"-60 s into a 20 s take", "Seconds=20", "2026-12-20T20:00:40", -60, "2026-12-20T20:01:30",
         "", "2026-12-20", "2026-12-20T20:00:30", "2026-12-20T20:00:50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& f : saved())
            QFile::remove(folder.filePath(f));
        // The log is removed so that what it contains concerns this case alone.
        QFile::remove(home.filePath(QStringLiteral("echotrap-schedule.log")));
        notices.clear();
        write(QStringLiteral("[Schedule1]\nStart=2026-12-20T20:00:30\nFolder=%1\n") +
              QString::fromLatin1(c.keys) + u'\n');
        clock = at("2026-12-20T20:00:00");
        make();
        run(at(c.jumpAt));
        // Only the wall clock jumps; the steady clock keeps its pace, so the take's length is
        // measured on it.
        clock = clock.addSecs(c.jumpSeconds);
        run(at(c.until));

        EXPECT_EQ(count("Missed"), *c.missed ? 1 : 0) << notices.join('\n').toStdString();
        if (*c.missed) {
            EXPECT_EQ(count((std::string("Missed the scheduled recording of ") + c.missed).c_str()),
                      1);
            EXPECT_TRUE(log().contains(QStringLiteral("Missed the scheduled recording of ") +
                                       QString::fromLatin1(c.missed)));
        }
        // Handled holds the date of the last occurrence dealt with, whether it was recorded or
        // missed.
        EXPECT_EQ(handled("Schedule1"), QString::fromLatin1(c.handled));
        if (!*c.takeStart) {
            EXPECT_TRUE(saved().isEmpty()) << saved().join(' ').toStdString();
        } else {
            const QString name = Recorder::automaticSaveName(at(c.takeStart), at(c.takeStop), 0);
            ASSERT_EQ(saved(), QStringList{name});
            // A second of sound reached the take at each step of the steady clock, in
            // the schedule's own stereo 16-bit frames.
            const qint64 seconds = at(c.takeStart).secsTo(at(c.takeStop));
            // The 44 bytes taken off are the WAV header; each step brought 11025 frames of 4
            // bytes, so the data size divided by 11025 * 4 gives the steps the take lasted, within
            // one.
            EXPECT_NEAR(double(QFileInfo(folder.filePath(name)).size() - 44) / (11025 * 4),
                        double(seconds), 1.0);
        }
        scheduler.reset();
    }
}

// Too large a value, the largest 64-bit integer and zero are each refused as Seconds and named
// with the value itself. A change of file time alone does not repeat the notice; mending the group
// and then breaking it again does.
TEST_F(SchedulerTest, ValuesOutOfRangeAreNamedOncePerChangeOfTheFile) {
    // Opening for appending writes nothing; only the modification time moves, each call further
    // ahead, so every call looks like a new change.
    const auto touch = [this](int seconds) {
        QFile file(settingsFile());
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.setFileTime(QDateTime::currentDateTime().addSecs(seconds),
                         QFileDevice::FileModificationTime);
    };
    for (const char* value : {"99999999999", "9223372036854775807", "0"}) {
        SCOPED_TRACE(value);
        notices.clear();
        const QString group = QStringLiteral("[Schedule1]\nStart=2026-12-20T20:00:00\nSeconds=") +
                              QString::fromLatin1(value) + QStringLiteral("\nFolder=%1\n");
        write(group);
        clock = at("2026-12-20T19:00:00");
        make();
        run(at("2026-12-20T19:00:03"));
        EXPECT_TRUE(scheduler->schedules().empty());
        EXPECT_EQ(count("[Schedule1]: Seconds"), 1) << notices.join('\n').toStdString();
        EXPECT_TRUE(notices.join('\n').contains(QString::fromLatin1(value)));
        // Read again, the same problem is not told again.
        touch(5);
        run(at("2026-12-20T19:00:05"));
        EXPECT_EQ(count("[Schedule1]: Seconds"), 1);
        // Mended, then broken again: told again.
        write(QStringLiteral("[Schedule1]\nStart=2026-12-20T20:00:00\nSeconds=5\nFolder=%1\n"));
        touch(10);
        run(at("2026-12-20T19:00:07"));
        EXPECT_EQ(scheduler->schedules().size(), 1u);
        write(group);
        touch(15);
        run(at("2026-12-20T19:00:09"));
        // The second notice comes only after the good version was read in between.
        EXPECT_EQ(count("[Schedule1]: Seconds"), 2);
        EXPECT_FALSE(scheduler->nextStart());
        scheduler.reset();
    }
}

// When the server gives a source no description, the notice must still name it with a fixed text
// rather than leave it blank.
TEST_F(SchedulerTest, SourceWithoutAServersNameIsNamedAllTheSame) {
    const std::pair<const char*, mci::CaptureSource> sources[] = {
        {"monitor", mci::CaptureSource::OutputMonitor},
        {"input", mci::CaptureSource::DefaultInput},
    };
    for (const auto& [source, device] : sources) {
        SCOPED_TRACE(source);
        notices.clear();
        server->setSourceDescription(device, "");
        write(QStringLiteral("[Schedule1]\nStart=2026-12-20T20:00:00\nSeconds=5\nFolder=%1\n"
                             "Source=") +
              QString::fromLatin1(source) + u'\n');
        clock = at("2026-12-20T19:59:59");
        make();
        run(at("2026-12-20T20:00:01"));
        ASSERT_EQ(count("records"), 1) << notices.join('\n').toStdString();
        EXPECT_EQ(count("records ."), 0);
        EXPECT_EQ(count(std::string(source) == "monitor" ? "records what this computer plays."
                                                         : "records the default input."),
                  1)
            << notices.join('\n').toStdString();
        scheduler.reset();
    }
}

// A once-only schedule skipped for the window has no later occurrence, so only the daily one may
// promise a next time.
TEST_F(SchedulerTest, SkippedForTheWindowPromisesANextTimeOnlyWhenThereIsOne) {
    for (const auto& [repeat, promise] : {std::pair{"Never", false}, std::pair{"Daily", true}}) {
        SCOPED_TRACE(repeat);
        notices.clear();
        write(QStringLiteral("[Schedule1]\nStart=2026-12-20T20:00:00\nSeconds=5\nFolder=%1\n"
                             "Repeat=") +
              QString::fromLatin1(repeat) + u'\n');
        clock = at("2026-12-20T19:59:58");
        make();
        windowBusy = true;
        run(at("2026-12-20T20:00:10"));
        ASSERT_EQ(count("did not start: the window is recording"), 1);
        EXPECT_EQ(count("next time"), promise ? 1 : 0) << notices.join('\n').toStdString();
        windowBusy = false;
        scheduler.reset();
    }
}

// A scheduled take that could not be saved is kept for the next start; a take
// of the window discarded afterwards is gone all the same.
TEST_F(SchedulerTest, FailedSaveKeepsThatTakeAloneAndADiscardedOneIsGone) {
    // A plain file takes the name the schedule uses as its folder, so saving into it must fail.
    QFile file(folder.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    write("[Schedule1]\nStart=2026-12-20T20:00:01\nSeconds=5\nFolder=%1/not-a-folder\n");
    clock = at("2026-12-20T20:00:00");
    make();
    run(at("2026-12-20T20:00:10"));
    ASSERT_EQ(count("could not be saved"), 1) << notices.join('\n').toStdString();

    // The window's take is recorded for two seconds and then discarded, so its spool must vanish
    // while the failed scheduled one stays.
    Recorder window(Recorder::Parts{});
    ASSERT_TRUE(window.start());
    server->capture(11025 * 2);
    window.stop();
    window.discard();
    scheduler.reset();

    // Spools are looked for under XDG_CACHE_HOME/echotrap; exactly one file must remain.
    const QDir spools(QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME")) +
                      QStringLiteral("/echotrap"));
    EXPECT_EQ(spools.entryList(QDir::Files).size(), 1)
        << spools.entryList().join(' ').toStdString();
    std::vector<std::unique_ptr<mci::Spool>> offered = mci::Spool::takeAbandoned();
    ASSERT_EQ(offered.size(), 1u);
    // Five seconds of stereo 16-bit frames: the scheduled take, not the window's.
    EXPECT_EQ(offered[0]->size(), 5u * 11025 * 4);
}

// Two programs with the same settings: one runs the schedules, the other says
// which, and takes over once it has ended.
TEST_F(SchedulerTest, TwoProgramsNeverBothPerformOneSchedule) {
    // Real clocks here: the schedule starts three seconds from now, written as a plain local time.
    // The runner is given nine seconds, enough to record two seconds and save.
    const QDateTime start = QDateTime::currentDateTime().addSecs(3);
    write(QStringLiteral("[Schedule1]\nStart=") +
          start.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
          QStringLiteral("\nSeconds=2\nFolder=%1\n"));
    QProcess other;
    other.start(QStringLiteral(SCHEDULE_RUNNER),
                {settingsFile(), home.path(), QStringLiteral("9")});
    ASSERT_TRUE(other.waitForStarted());
    ASSERT_TRUE(other.waitForReadyRead(10'000));
    // Waiting for "runs" makes sure the other process holds the lock before this one starts.
    ASSERT_EQ(other.readLine().trimmed(), "runs");

    Scheduler::Parts mine = parts();
    // Clearing the clocks makes this Scheduler use real time, like the other process.
    mine.clock = {};
    mine.steadyClock = {};
    scheduler = std::make_unique<Scheduler>(mine);
    QObject::connect(scheduler.get(), &Scheduler::notice,
                     [this](const QString& text) { notices << text; });
    // Both run through the occurrence and past its save.
    bool recorded = false;
    // For the whole occurrence and its save this scheduler must report the other process as the
    // one running schedules, offer no next start and never capture.
    while (QDateTime::currentDateTime() < start.addSecs(4)) {
        scheduler->tick();
        recorded = recorded || server->capturing();
        EXPECT_EQ(scheduler->runBy(), other.processId());
        EXPECT_FALSE(scheduler->nextStart());
        QThread::msleep(100);
    }
    ASSERT_TRUE(other.waitForFinished(20'000));
    EXPECT_EQ(other.exitCode(), 0) << other.readAllStandardError().toStdString();
    EXPECT_FALSE(recorded);
    EXPECT_EQ(count("Schedules are run by Echotrap (process"), 1);
    // The other process saves into the same folder, because the settings name it.
    EXPECT_EQ(saved().size(), 1) << saved().join(' ').toStdString();

    // The other one ended: this one runs them, and what it performed stays done.
    scheduler->tick();
    EXPECT_FALSE(scheduler->runBy());
    EXPECT_FALSE(server->capturing());
    EXPECT_EQ(log().count(QStringLiteral("is saved as")), 1) << log().toStdString();
    EXPECT_EQ(count("Missed"), 0);
}

} // namespace
