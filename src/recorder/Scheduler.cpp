/*
 * Runs scheduled takes from the settings file, with tick() driving every step. A tick checks the
 * lock, re-reads the file when its modification time has changed, and feeds each silence gate. It
 * then reports missed occurrences, starts the ones that are due, stops takes whose own clock has
 * passed their end, and ticks every recorder. Each take owns a Recorder whose reports arrive in
 * onTakeReport, which marks the take over; the next tick drops it. The Handled date and Outcome
 * text are written back into each schedule's group, so a day's occurrence is started or reported
 * only once, even across restarts.
 */
#include "recorder/Scheduler.h"

#include "app/Clock.h"
#include "platform/mci/Mci.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopedValueRollback>
#include <QSettings>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// The lock that lets one program run the schedules of a settings file: an flock
// on a file in the runtime folder, which holds the process id of its holder. The
// holder removes the file as it lets go; whoever then locks the old file sees it
// is no longer the named one and tries again.
class ScheduleLock {
public:
    // Held: this object holds the flock. Busy: another process holds it, or the file was replaced
    // under us. Unavailable: the file cannot be opened, so no lock can exist.
    enum class State { Held, Busy, Unavailable };

    explicit ScheduleLock(QString path) : m_path(std::move(path)) {}
    // Unlinks before closing, while the lock is still held. A process that locks the old file
    // after the close finds that stat on the name fails or names another inode, and it gives up.
    ~ScheduleLock() {
        if (m_fd < 0)
            return;
        ::unlink(QFile::encodeName(m_path).constData());
        ::close(m_fd);
    }
    ScheduleLock(const ScheduleLock&) = delete;
    ScheduleLock& operator=(const ScheduleLock&) = delete;

    // Never blocks; callers retry on a later tick. Once held, later calls return Held without
    // touching the file.
    State take() {
        if (m_fd >= 0)
            return State::Held;
        const QByteArray name = QFile::encodeName(m_path);
        // O_CREAT lets the first process to arrive make the file; 0600 keeps it to the user.
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            return State::Unavailable;
        }
        // LOCK_NB makes a held lock show up as Busy instead of waiting.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return State::Busy;
        }
        struct stat opened {};
        struct stat named {};
        // Between open and flock the former holder may have unlinked this file. Locking that
        // orphan would shut out nobody, because the next process creates a new file under the
        // name. A different inode, or a name that no longer exists, therefore counts as Busy.
        if (::fstat(fd, &opened) != 0 || ::stat(name.constData(), &named) != 0 ||
            opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
            ::close(fd);
            return State::Busy;
        }
        // The holder's process id, one line with a newline; holder() reads back only the first
        // line.
        const std::string pid = std::to_string(::getpid()) + '\n';
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
            // Locked all the same; only the name of the holder is missing.
        }
        m_fd = fd;
        return State::Held;
    }

    // The process that holds it, as it wrote itself down.
    std::optional<qint64> holder() const {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        bool ok = false;
        // An empty or half-written file, or an id of 0 or below, gives no holder.
        const qint64 pid = file.readLine().trimmed().toLongLong(&ok);
        return ok && pid > 0 ? std::optional(pid) : std::nullopt;
    }

    QString path() const { return m_path; }
    QString error() const { return m_error; }

private:
    QString m_path;
    QString m_error;
    int m_fd = -1;
};

namespace {

// A start this much after its time is told as late.
constexpr qint64 LateSeconds = 5;

// When the end falls on the start's calendar day, only its time is shown, as in "... to 11:00:00".
QString span(const Schedule::Occurrence& o) {
    return o.start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" to ") +
           o.end.toString(o.end.date() == o.start.date() ? QStringLiteral("HH:mm:ss")
                                                         : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString moment(const QDateTime& t) {
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Each take gets its own mci::Channel, so overlapping takes never share a device. Both lambdas
// hold the shared_ptr, so the channel lives as long as the recorder keeps its parts.
std::unique_ptr<Recorder> recorderOfItsOwn(const TakeSettings& settings,
                                           Scheduler::TakeClock clock) {
    auto channel = std::make_shared<mci::Channel>();
    Recorder::Parts parts;
    parts.clock = std::move(clock);
    parts.saveInBackground = true;
    parts.device = [channel](std::string_view command, char* reply, int capacity) {
        return channel->send(command, reply, capacity);
    };
    parts.watch = [channel](std::string_view alias, std::function<void()> changed) {
        channel->notify(alias, std::move(changed));
    };
    return std::make_unique<Recorder>(parts, settings);
}

// One lock per settings file: programs given other settings run their own.
QString lockPath(const QString& folder, const QString& settingsFile) {
    // A given folder comes first, then XDG_RUNTIME_DIR, then Qt's runtime location.
    QString where = folder;
    if (where.isEmpty())
        where = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (where.isEmpty())
        where = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Hashing the absolute path gives the same lock to one settings file reached by different
    // relative paths. Sixteen hex characters of the SHA-1 name the file.
    const QByteArray key = QCryptographicHash::hash(
        QFile::encodeName(QFileInfo(settingsFile).absoluteFilePath()), QCryptographicHash::Sha1);
    return QDir(where).filePath(QStringLiteral("echotrap-schedules-") +
                                QString::fromLatin1(key.toHex().left(16)) +
                                QStringLiteral(".lock"));
}

// What a take records when the server gives it no name.
QString sourceOf(const TakeSettings& settings) {
    // Precedence: the program's name, its binary, the call mix, then the default input or what the
    // computer plays.
    if (!settings.programName.isEmpty())
        return settings.programName;
    if (!settings.programBinary.isEmpty())
        return settings.programBinary;
    if (settings.recordCall)
        return QStringLiteral("this computer and the microphone");
    return settings.recordDefaultInput ? QStringLiteral("the default input")
                                       : QStringLiteral("what this computer plays");
}

} // namespace

// Each empty part gets a default here, so the rest of the class calls the parts without checking
// them.
Scheduler::Scheduler(Parts parts, QObject* parent) : QObject(parent), m_parts(std::move(parts)) {
    if (!m_parts.clock)
        // To the millisecond: a take's clock is anchored on it, and whole seconds
        // would make a take up to a second longer than asked.
        m_parts.clock = [] { return QDateTime::fromMSecsSinceEpoch(nowMSecs()); };
    if (!m_parts.steadyClock)
        m_parts.steadyClock = [] { return steadyMSecs(); };
    if (!m_parts.recorder)
        m_parts.recorder = recorderOfItsOwn;
    if (!m_parts.windowBusy)
        m_parts.windowBusy = [] { return false; };
    if (!m_parts.takeSettings)
        m_parts.takeSettings = [] { return TakeSettings{}; };
}

Scheduler::~Scheduler() {
    // Finishing here means a Scheduler destroyed without finishNow() still saves or keeps what its
    // takes recorded.
    finishNow();
}

// The program ends during scheduled takes: what was recorded is saved as at the
// takes' ends, or kept for the next start.
void Scheduler::finishNow() {
    // Set for the duration, so a tick reached through a signal while takes finish returns at once.
    const QScopedValueRollback<bool> ticking(m_ticking, true);
    for (const std::unique_ptr<Take>& take : m_takes) {
        if (!take->over)
            finishTake(*take);
    }
    // Clearing destroys every recorder, so their reports cannot reach a Take afterwards.
    m_takes.clear();
}

// A take already saving is waited for, not stopped again. Otherwise the take is stopped and saved
// under the automatic name in the schedule's folder. Only a held, unsaved, non-empty take is
// saved, and a failed save is kept for recovery.
void Scheduler::finishTake(Take& take) {
    Recorder& r = *take.recorder;
    if (r.saving()) {
        r.finishSaving();
        return;
    }
    r.stop();
    if (r.cycle().holdsTake() && !r.takeSaved() && !r.takeEmpty()) {
        const QString name = QDir(take.schedule.folder)
                                 .filePath(Recorder::automaticSaveName(r.startedAt(), r.stoppedAt(),
                                                                       take.schedule.type));
        if (!r.saveAs(name))
            r.keepForRecovery();
    }
}

QString Scheduler::logFile() const {
    return QFileInfo(m_parts.settingsFile).dir().filePath(QStringLiteral("echotrap-schedule.log"));
}

void Scheduler::tell(const QString& text) {
    // The log sits beside the settings file; when it cannot be opened, the notice is still
    // emitted.
    QFile log(logFile());
    if (log.open(QIODevice::Append | QIODevice::Text))
        log.write((now().toString(Qt::ISODate) + QStringLiteral("  ") + text + u'\n').toUtf8());
    emit notice(text);
}

bool Scheduler::runsSchedules() {
    // Made on the first call and kept, so a held flock stays held for the object's life.
    if (!m_lock)
        m_lock = std::make_unique<ScheduleLock>(lockPath(m_parts.lockFolder, m_parts.settingsFile));
    switch (m_lock->take()) {
    case ScheduleLock::State::Held:
        // A set m_runBy means another process ran the schedules until now. Clearing m_loaded makes
        // the next tick read the file as a first start, so missed occurrences are reported.
        if (m_runBy) {
            // The other program ended: its schedules are read afresh, as at a start.
            m_runBy.reset();
            m_loaded = false;
            emit changed();
        }
        return true;
    case ScheduleLock::State::Unavailable:
        // Without a lock the schedules still run here, at the risk of a second program running
        // them too; this is told only once.
        if (!m_lockUnavailableTold) {
            m_lockUnavailableTold = true;
            tell(QStringLiteral("The lock %1 cannot be made (%2): another Echotrap with these "
                                "settings would record the same schedules.")
                     .arg(QDir::toNativeSeparators(m_lock->path()), m_lock->error()));
        }
        return true;
    case ScheduleLock::State::Busy:
        break;
    }
    const std::optional<qint64> holder = m_lock->holder();
    // Told only when the holder changes. An unreadable holder leaves the last known one in place.
    if (holder && holder != m_runBy) {
        m_runBy = holder;
        tell(QStringLiteral("Schedules are run by Echotrap (process %1); Echotrap (process %2) "
                            "leaves them to it.")
                 .arg(*holder)
                 .arg(QCoreApplication::applicationPid()));
        emit changed();
    }
    return false;
}

void Scheduler::reload() {
    // Taken before reading, so a write that lands during the read changes the time again and is
    // read on the next tick.
    m_fileChanged = QFileInfo(m_parts.settingsFile).lastModified();
    QSettings settings(m_parts.settingsFile, QSettings::IniFormat);
    QStringList problems;
    m_schedules = readSchedules(settings, problems);
    // Each problem is told once, not at every reading of a file that still has it.
    for (const QString& problem : problems) {
        if (!m_problemsTold.contains(problem))
            tell(QStringLiteral("A schedule in %1 is not used: %2")
                     .arg(QDir::toNativeSeparators(m_parts.settingsFile), problem));
    }
    // Replaced, not added to: a problem that goes away and comes back is told again.
    m_problemsTold = problems;
    emit changed();
}

void Scheduler::markHandled(Schedule& schedule, const QDateTime& start) {
    // Stored as the Handled key of the schedule's group, so a restart neither starts nor reports
    // that day's occurrence a second time.
    schedule.handled = start.date();
    QSettings settings(m_parts.settingsFile, QSettings::IniFormat);
    settings.setValue(schedule.group + QStringLiteral("/Handled"),
                      start.date().toString(Qt::ISODate));
    settings.sync();
    // Our own write moves the file's modification time; taking it here keeps tick from reading the
    // file again.
    m_fileChanged = QFileInfo(m_parts.settingsFile).lastModified();
}

// An occurrence that ended unstarted: before this start, or between two looks at
// the clock when the clock jumped over it (changed, or the computer slept).
void Scheduler::reportMissed(bool first, const QDateTime& at) {
    // At a first look, every unhandled occurrence that has already ended is missed. Later, only
    // those ending after the previous look (m_lastMoment) count, since the clock must have jumped
    // over them. Example: a daily 10:00–11:00 schedule with the clock going from 09:59 to 11:30
    // has lastEnded 10:00–11:00, and 11:00 is after 09:59, so it is reported.
    for (Schedule& s : m_schedules) {
        // A one-off schedule handled on or after its start day has nothing left to miss.
        if (!first && !s.repeats() && s.handled.isValid() && s.handled >= s.start.date())
            continue;
        const std::optional<Schedule::Occurrence> last = s.lastEnded(at);
        // A Handled date on or after the occurrence's start date means it was started, skipped or
        // already reported.
        if (!last || (s.handled.isValid() && s.handled >= last->start.date()))
            continue;
        if (!first && (!m_lastMoment.isValid() || last->end <= m_lastMoment))
            continue;
        if (first)
            tell(QStringLiteral("Missed the scheduled recording of %1: Echotrap was not "
                                "running or the computer was asleep.")
                     .arg(span(*last)));
        else
            tell(QStringLiteral("Missed the scheduled recording of %1: the clock went from %2 "
                                "to %3 (it was changed, or the computer was asleep).")
                     .arg(span(*last), moment(m_lastMoment), moment(at)));
        // Marking it handled stops the next tick from reporting it again.
        markHandled(s, last->start);
        noteOutcome(s, first ? QStringLiteral("missed: Echotrap was not running or the computer "
                                              "was asleep")
                             : QStringLiteral("missed: the clock went from %1 to %2")
                                   .arg(moment(m_lastMoment), moment(at)));
    }
}

// Kept in the schedule's group until the schedule is removed or replaced; a group
// that now holds another schedule is left alone.
void Scheduler::noteOutcome(const Schedule& schedule, const QString& text) {
    // The group is parsed again because its number may now hold another schedule. A different
    // start, or a group that no longer parses, leaves the file alone.
    QSettings settings(m_parts.settingsFile, QSettings::IniFormat);
    settings.beginGroup(schedule.group);
    QString problem;
    const std::optional<Schedule> stored = scheduleFromSettings(settings, schedule.type, problem);
    if (!stored || stored->start != schedule.start)
        return;
    settings.setValue(QStringLiteral("Outcome"), text);
    settings.endGroup();
    settings.sync();
    // As in markHandled, our own write is not read back as a change.
    m_fileChanged = QFileInfo(m_parts.settingsFile).lastModified();
    for (Schedule& s : m_schedules) {
        if (s.group == schedule.group)
            s.outcome = text;
    }
    emit changed();
}

void Scheduler::tick() {
    // Ticking starts and stops recorders and emits signals; anything that calls tick from those
    // returns here.
    if (m_ticking)
        return;
    const QScopedValueRollback<bool> ticking(m_ticking, true);
    // Takes whose end was told leave; a device that keeps its take keeps it as it closes.
    if (std::erase_if(m_takes, [](const std::unique_ptr<Take>& t) { return t->over; }) > 0)
        emit changed();
    if (!runsSchedules())
        return;
    // True after a start and after another program let go of the lock.
    const bool first = !m_loaded;
    if (first || QFileInfo(m_parts.settingsFile).lastModified() != m_fileChanged) {
        m_loaded = true;
        reload();
    }
    for (const std::unique_ptr<Take>& take : m_takes) {
        if (take->over || !take->gate || !take->recorder->cycle().recording())
            continue;
        const Recorder::Status status = take->recorder->status();
        // The gate follows the louder channel. A gate exists only when stopAfterSilenceSeconds is
        // set (see startTake), so dereferencing it below is sound.
        if (take->gate->feed(std::max(status.left, status.right), status.milliseconds)) {
            tell(QStringLiteral("The scheduled recording of %1 stops after %2 s below %3 dBFS.")
                     .arg(span(take->occurrence))
                     .arg(*take->schedule.silence.stopAfterSilenceSeconds)
                     .arg(take->schedule.silence.thresholdDb));
            finishTake(*take);
        }
    }
    const QDateTime at = now();
    // Reported before m_lastMoment moves, so a jump is judged over the span from the previous look
    // to now.
    reportMissed(first, at);
    m_lastMoment = at;
    for (Schedule& s : m_schedules) {
        const std::optional<Schedule::Occurrence> o = s.current(at);
        // An occurrence whose start has passed but whose end is still ahead passes this test and
        // is started late.
        if (!o || o->start > at || (s.handled.isValid() && s.handled >= o->start.date()))
            continue;
        // Marked before any attempt, so a busy window or a failed start still uses up that day's
        // one occurrence.
        markHandled(s, o->start);
        if (m_parts.windowBusy()) {
            QString text = QStringLiteral("The scheduled recording of %1 did not start: the "
                                          "window is recording or holds a recording not saved.")
                               .arg(span(*o));
            // The occurrence after this one ends, if any; a one-off schedule has none, so the
            // sentence is left off.
            if (s.current(o->end))
                text += QStringLiteral(" It records next time.");
            tell(text);
            noteOutcome(s, QStringLiteral("missed: the window was recording or held a recording "
                                          "not saved"));
            emit changed();
            continue;
        }
        // A take of the same group still recording, for example when its own clock has not yet
        // reached its end, blocks the new occurrence. That occurrence stays handled and is not
        // started.
        const bool stillRecording =
            std::any_of(m_takes.begin(), m_takes.end(), [&](const std::unique_ptr<Take>& t) {
                return !t->over && t->schedule.group == s.group && t->recorder->cycle().recording();
            });
        if (stillRecording) {
            tell(QStringLiteral("The scheduled recording of %1 did not start: the previous "
                                "recording of the same schedule still records.")
                     .arg(span(*o)));
            continue;
        }
        startTake(s, *o);
    }
    for (size_t i = 0; i < m_takes.size(); ++i) {
        Take& take = *m_takes[i];
        if (take.over)
            continue;
        // The end is judged on the take's own clock, so a change of the wall clock neither
        // shortens nor lengthens the take. Because automaticSave is set, the stop leads to a save
        // and a Saved report.
        if (take.recorder->cycle().recording() && take.clock() >= take.occurrence.end)
            take.recorder->stop();
        take.recorder->tick();
    }
}

void Scheduler::startTake(const Schedule& schedule, const Schedule::Occurrence& occurrence) {
    auto made = std::make_unique<Take>();
    Take& take = *made;
    take.schedule = schedule;
    take.occurrence = occurrence;
    // Both clocks are read together to anchor the take. Example: wall 10:00:00.250 and steady 5000
    // ms; at steady 3605000 the take clock reads 11:00:00.250, whatever the wall clock says then.
    const QDateTime wall = now();
    const qint64 steady = m_parts.steadyClock();
    take.clock = [wall, steady, clock = m_parts.steadyClock] {
        return wall.addMSecs(clock() - steady);
    };
    TakeSettings settings = m_parts.takeSettings();
    settings.rate = schedule.rate;
    settings.channels = schedule.channels;
    settings.bits = schedule.bits;
    // The source is copied only when the schedule names one; otherwise the window's choice from
    // takeSettings stays.
    if (schedule.recordDefaultInput) {
        settings.recordDefaultInput = *schedule.recordDefaultInput;
        settings.recordCall = schedule.recordCall;
        settings.programName = schedule.programName;
        settings.programBinary = schedule.programBinary;
    }
    settings.automaticSave = true;
    settings.automaticSaveType = schedule.type;
    // Nobody reads a scheduled take's level: the server hands input over seldom.
    settings.fragmentMs = QuietFragmentMs;
    settings.folder = schedule.folder;
    // The schedule's own, never the settings window's.
    settings.silence = schedule.silence;
    settings.splitAtTracks = schedule.splitAtTracks;
    if (schedule.silence.stopAfterSilenceSeconds)
        take.gate.emplace(schedule.silence);
    take.recorder = m_parts.recorder(settings, take.clock);
    m_takes.push_back(std::move(made));
    // &take points into the heap Take owned by m_takes, which outlives the recorder's connection
    // until tick erases the take.
    connect(take.recorder.get(), &Recorder::reported, this,
            [this, &take](const Recorder::Report& report) { onTakeReport(take, report); });
    // Seconds from the occurrence's start to now. Example: start 10:00:00 and now 10:00:07 gives
    // 7, which is more than 5 and is told; exactly 5 is not.
    const qint64 late = occurrence.start.secsTo(wall);
    if (late > LateSeconds)
        tell(QStringLiteral("The scheduled recording of %1 starts late, %2 s after its time.")
                 .arg(span(occurrence))
                 .arg(late));
    take.recorder->start();
    emit changed();
}

void Scheduler::onTakeReport(Take& take, const Recorder::Report& report) {
    const QString what = QStringLiteral("The scheduled recording of ") + span(take.occurrence);
    QString text = report.text;
    // CRLFs become spaces, so each report stays one line in the log.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    switch (report.event) {
    case Recorder::Event::Started: {
        // Prefers the server's name, then the schedule's own source text, then the take's
        // settings.
        QString source = text.trimmed();
        if (source.isEmpty())
            source = take.schedule.sourceText();
        if (source.isEmpty())
            source = sourceOf(take.recorder->settings());
        tell(what + QStringLiteral(" records ") + source + QStringLiteral("."));
        break;
    }
    case Recorder::Event::StartFailed:
        tell(what + QStringLiteral(" did not start: ") + text);
        noteOutcome(take.schedule, QStringLiteral("failed: ") + text);
        take.over = true;
        break;
    // A take that stopped early stays under way until its save is reported.
    case Recorder::Event::StoppedOnItsOwn:
        tell(what + QStringLiteral(" stopped early: ") + text);
        break;
    case Recorder::Event::Saved: {
        // The name apart from its folder, so a line that wraps breaks between them.
        const QFileInfo file(report.fileName);
        tell(what + QStringLiteral(" is saved as ") + file.fileName() + QStringLiteral(" in ") +
             QDir::toNativeSeparators(file.absolutePath()) + QStringLiteral("."));
        noteOutcome(take.schedule,
                    QStringLiteral("recorded as ") + QDir::toNativeSeparators(report.fileName));
        take.over = true;
        break;
    }
    case Recorder::Event::SaveFailed:
        tell(what + QStringLiteral(" could not be saved: ") + text +
             QStringLiteral(" It is kept and offered at the next start."));
        noteOutcome(take.schedule, QStringLiteral("failed: could not be saved: ") + text);
        take.recorder->keepForRecovery();
        take.over = true;
        break;
    default:
        break;
    }
}

int Scheduler::takesUnderWay() const {
    // Saving takes count too, since they are not over until Saved or SaveFailed.
    return int(std::count_if(m_takes.begin(), m_takes.end(),
                             [](const std::unique_ptr<Take>& t) { return !t->over; }));
}

int Scheduler::savesUnderWay() const {
    return int(std::count_if(m_takes.begin(), m_takes.end(), [](const std::unique_ptr<Take>& t) {
        return !t->over && t->recorder->saving();
    }));
}

std::optional<QDateTime> Scheduler::nextStart() const {
    // Nothing is offered while a take records or another program runs the schedules.
    if (recordingUntil() || m_runBy)
        return std::nullopt;
    const QDateTime at = now();
    std::optional<QDateTime> next;
    for (const Schedule& s : m_schedules) {
        std::optional<Schedule::Occurrence> o = s.current(at);
        // One that is due now but was handled (skipped) waits for the next.
        if (o && o->start <= at && s.handled.isValid() && s.handled >= o->start.date())
            o = s.current(o->end);
        if (o && (!next || o->start < *next))
            next = o->start;
    }
    return next;
}

std::optional<QDateTime> Scheduler::recordingUntil() const {
    std::optional<QDateTime> until;
    const QDateTime at = now();
    for (const std::unique_ptr<Take>& take : m_takes) {
        if (take->over || !take->recorder->cycle().recording())
            continue;
        // The end on the take's own clock, told in the wall clock's time.
        const QDateTime end = at.addMSecs(take->clock().msecsTo(take->occurrence.end));
        if (!until || end > *until)
            until = end;
    }
    return until;
}
