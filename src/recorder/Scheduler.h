#pragma once

#include "recorder/Recorder.h"
#include "recorder/Schedule.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Runs the schedules of the settings file: at an occurrence's start it records
// with a recorder of its own, at its end it saves automatically into the
// schedule's folder. It never waits on anybody: what happens is told through
// notice() and written to a log beside the settings file. A start missed while
// the program did not run is started late while its end is ahead, otherwise
// reported once.
class Scheduler : public QObject {
    Q_OBJECT
public:
    struct Parts {
        QString settingsFile;
        std::function<QDateTime()> clock; // local time; empty: the system clock
        // For each scheduled take; its device should be a channel of its own.
        std::function<std::unique_ptr<Recorder>(const TakeSettings&)> recorder;
        // A take that the window holds or records: a schedule never interrupts it.
        std::function<bool()> windowBusy;
        // The format and source of a take whose schedule names none.
        std::function<TakeSettings()> takeSettings;
        // How the save at a take's end waits; empty: the caller's thread waits.
        Recorder::SaveWait waitForSave;
    };

    explicit Scheduler(Parts parts, QObject* parent = nullptr);
    ~Scheduler() override;

    // Re-reads the file when it changed, then starts and ends takes as due; call
    // it every second or so. A tick inside another (a save's wait) does nothing.
    void tick();
    // The program ends: a scheduled take that records stops and is saved now, or
    // kept for the next start.
    void finishNow();

    const std::vector<Schedule>& schedules() const { return m_schedules; }
    // The next start of any schedule after now, while nothing records.
    std::optional<QDateTime> nextStart() const;
    // While a scheduled take records: when it ends.
    std::optional<QDateTime> recordingUntil() const;
    QString logFile() const;

signals:
    void notice(const QString& text);
    void changed();

private:
    void reload();
    void startTake(size_t index, const Schedule::Occurrence& occurrence);
    void onTakeReport(const Recorder::Report& report);
    void tell(const QString& text);
    void markHandled(Schedule& schedule, const QDateTime& start);
    void noteOutcome(const Schedule& schedule, const QString& text);
    QDateTime now() const { return m_parts.clock(); }

    Parts m_parts;
    std::vector<Schedule> m_schedules;
    QDateTime m_fileChanged;
    bool m_loaded = false;
    std::unique_ptr<Recorder> m_take;
    bool m_takeOver = false;
    bool m_ticking = false;
    Schedule m_takeSchedule;
    Schedule::Occurrence m_occurrence;
};
