#pragma once

#include "recorder/Recorder.h"
#include "recorder/Schedule.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ScheduleLock;

// Runs the schedules of the settings file: at an occurrence's start it records
// with a recorder of its own, at its end it saves automatically into the
// schedule's folder. Schedules that overlap record at once, each on its own
// device. It never waits on anybody: what happens is told through notice() and
// written to a log beside the settings file. A start missed while the program did
// not run, or jumped over by the clock, is started late while its end is ahead,
// otherwise reported once. A take's length runs on a clock that no change of the
// wall clock moves. One program runs the schedules of a settings file: the
// others leave them to it while it runs (a lock in the runtime folder).
class Scheduler : public QObject {
    Q_OBJECT
public:
    // A scheduled take's own clock: local time at its start, moved on by the
    // steady clock since.
    using TakeClock = std::function<QDateTime()>;

    struct Parts {
        QString settingsFile;
        std::function<QDateTime()> clock; // local time; empty: the system clock
        // Milliseconds that no change of the wall clock moves; empty: steadyMSecs().
        std::function<qint64()> steadyClock;
        // For each scheduled take; its device should be a channel of its own.
        std::function<std::unique_ptr<Recorder>(const TakeSettings&, TakeClock)> recorder;
        // A take that the window holds or records: a schedule never interrupts it.
        std::function<bool()> windowBusy;
        // The format and source of a take whose schedule names none.
        std::function<TakeSettings()> takeSettings;
        // Where the lock of the schedules lives; empty: the runtime folder.
        QString lockFolder;
    };

    explicit Scheduler(Parts parts, QObject* parent = nullptr);
    ~Scheduler() override;

    // Re-reads the file when it changed, then starts and ends takes as due; call
    // it every second or so.
    void tick();
    // The program ends: scheduled takes that record stop and are saved now, or
    // kept for the next start.
    void finishNow();

    const std::vector<Schedule>& schedules() const { return m_schedules; }
    // The next start of any schedule after now, while nothing records.
    std::optional<QDateTime> nextStart() const;
    // While scheduled takes record: when the last of them ends.
    std::optional<QDateTime> recordingUntil() const;
    // Another program runs the schedules: its process id.
    std::optional<qint64> runBy() const { return m_runBy; }
    // Scheduled takes recording or saving now, and of them those saving.
    int takesUnderWay() const;
    int savesUnderWay() const;
    QString logFile() const;

signals:
    void notice(const QString& text);
    void changed();

private:
    struct Take {
        std::unique_ptr<Recorder> recorder;
        Schedule schedule;
        Schedule::Occurrence occurrence;
        TakeClock clock;
        bool over = false;
        // Stops the take after the silence its schedule names.
        std::optional<SoundGate> gate;
    };

    bool runsSchedules();
    void reload();
    void reportMissed(bool first, const QDateTime& moment);
    void startTake(const Schedule& schedule, const Schedule::Occurrence& occurrence);
    void onTakeReport(Take& take, const Recorder::Report& report);
    void finishTake(Take& take);
    void tell(const QString& text);
    void markHandled(Schedule& schedule, const QDateTime& start);
    void noteOutcome(const Schedule& schedule, const QString& text);
    QDateTime now() const { return m_parts.clock(); }

    Parts m_parts;
    std::unique_ptr<ScheduleLock> m_lock;
    std::optional<qint64> m_runBy;
    bool m_lockUnavailableTold = false;
    std::vector<Schedule> m_schedules;
    QStringList m_problemsTold;
    QDateTime m_fileChanged;
    bool m_loaded = false;
    QDateTime m_lastMoment;
    std::vector<std::unique_ptr<Take>> m_takes;
    bool m_ticking = false;
};
