#include "recorder/Scheduler.h"

#include "app/Clock.h"
#include "platform/mci/Mci.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopedValueRollback>
#include <QSettings>

namespace {

// A start this much after its time is told as late.
constexpr qint64 LateSeconds = 5;

QString span(const Schedule::Occurrence& o) {
    return o.start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" to ") +
           o.end.toString(o.end.date() == o.start.date() ? QStringLiteral("HH:mm:ss")
                                                         : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

std::unique_ptr<Recorder> recorderOfItsOwn(const TakeSettings& settings,
                                           const std::function<QDateTime()>& clock,
                                           const Recorder::SaveWait& waitForSave) {
    auto channel = std::make_shared<mci::Channel>();
    Recorder::Parts parts;
    parts.clock = clock;
    parts.waitForSave = waitForSave;
    parts.device = [channel](std::string_view command, char* reply, int capacity) {
        return channel->send(command, reply, capacity);
    };
    parts.watch = [channel](std::string_view alias, std::function<void()> changed) {
        channel->notify(alias, std::move(changed));
    };
    return std::make_unique<Recorder>(parts, settings);
}

} // namespace

Scheduler::Scheduler(Parts parts, QObject* parent) : QObject(parent), m_parts(std::move(parts)) {
    if (!m_parts.clock)
        m_parts.clock = [] { return ::now(); };
    if (!m_parts.recorder)
        m_parts.recorder = [clock = m_parts.clock,
                            wait = m_parts.waitForSave](const TakeSettings& settings) {
            return recorderOfItsOwn(settings, clock, wait);
        };
    if (!m_parts.windowBusy)
        m_parts.windowBusy = [] { return false; };
    if (!m_parts.takeSettings)
        m_parts.takeSettings = [] { return TakeSettings{}; };
}

Scheduler::~Scheduler() {
    finishNow();
}

// The program ends during a scheduled take: what was recorded is saved as at
// the take's end, or kept for the next start.
void Scheduler::finishNow() {
    if (!m_take || m_takeOver)
        return;
    const QScopedValueRollback<bool> ticking(m_ticking, true);
    m_take->stop();
    if (m_take->cycle().holdsTake() && !m_take->takeSaved() && !m_take->takeEmpty()) {
        const QString name =
            QDir(m_takeSchedule.folder)
                .filePath(Recorder::automaticSaveName(m_take->startedAt(), m_take->stoppedAt(),
                                                      m_takeSchedule.type));
        if (!m_take->saveAs(name))
            m_take->keepForRecovery();
    }
    m_take.reset();
}

QString Scheduler::logFile() const {
    return QFileInfo(m_parts.settingsFile).dir().filePath(QStringLiteral("echotrap-schedule.log"));
}

void Scheduler::tell(const QString& text) {
    QFile log(logFile());
    if (log.open(QIODevice::Append | QIODevice::Text))
        log.write((now().toString(Qt::ISODate) + QStringLiteral("  ") + text + u'\n').toUtf8());
    emit notice(text);
}

void Scheduler::reload() {
    m_fileChanged = QFileInfo(m_parts.settingsFile).lastModified();
    QSettings settings(m_parts.settingsFile, QSettings::IniFormat);
    QStringList problems;
    m_schedules = readSchedules(settings, problems);
    for (const QString& problem : problems)
        tell(QStringLiteral("A schedule in %1 is not used: %2")
                 .arg(QDir::toNativeSeparators(m_parts.settingsFile), problem));
    emit changed();
}

void Scheduler::markHandled(Schedule& schedule, const QDateTime& start) {
    schedule.handled = start.date();
    QSettings settings(m_parts.settingsFile, QSettings::IniFormat);
    settings.setValue(schedule.group + QStringLiteral("/Handled"),
                      start.date().toString(Qt::ISODate));
    settings.sync();
    m_fileChanged = QFileInfo(m_parts.settingsFile).lastModified();
}

// Kept in the schedule's group until the schedule is removed or replaced; a group
// that now holds another schedule is left alone.
void Scheduler::noteOutcome(const Schedule& schedule, const QString& text) {
    QSettings settings(m_parts.settingsFile, QSettings::IniFormat);
    settings.beginGroup(schedule.group);
    QString problem;
    const std::optional<Schedule> stored = scheduleFromSettings(settings, schedule.type, problem);
    if (!stored || stored->start != schedule.start)
        return;
    settings.setValue(QStringLiteral("Outcome"), text);
    settings.endGroup();
    settings.sync();
    m_fileChanged = QFileInfo(m_parts.settingsFile).lastModified();
    for (Schedule& s : m_schedules) {
        if (s.group == schedule.group)
            s.outcome = text;
    }
    emit changed();
}

void Scheduler::tick() {
    if (m_ticking)
        return;
    const QScopedValueRollback<bool> ticking(m_ticking, true);
    if (m_takeOver) {
        m_take.reset();
        m_takeOver = false;
        emit changed();
    }
    const bool first = !m_loaded;
    if (first || QFileInfo(m_parts.settingsFile).lastModified() != m_fileChanged) {
        m_loaded = true;
        reload();
    }
    const QDateTime moment = now();
    if (first) {
        for (Schedule& s : m_schedules) {
            const std::optional<Schedule::Occurrence> last = s.lastEnded(moment);
            if (last && (!s.handled.isValid() || s.handled < last->start.date())) {
                tell(QStringLiteral("Missed the scheduled recording of %1: Echotrap was not "
                                    "running or the computer was asleep.")
                         .arg(span(*last)));
                markHandled(s, last->start);
                noteOutcome(s, QStringLiteral("missed: Echotrap was not running or the computer "
                                              "was asleep"));
            }
        }
    }
    if (m_take) {
        if (m_take->cycle().recording() && moment >= m_occurrence.end)
            m_take->stop();
        m_take->tick();
        return;
    }
    for (size_t i = 0; i < m_schedules.size(); ++i) {
        Schedule& s = m_schedules[i];
        const std::optional<Schedule::Occurrence> o = s.current(moment);
        if (!o || o->start > moment || (s.handled.isValid() && s.handled >= o->start.date()))
            continue;
        markHandled(s, o->start);
        if (m_parts.windowBusy()) {
            tell(QStringLiteral("The scheduled recording of %1 did not start: the window is "
                                "recording or holds a recording not saved. It records next time.")
                     .arg(span(*o)));
            noteOutcome(s, QStringLiteral("missed: the window was recording or held a recording "
                                          "not saved"));
            emit changed();
            continue;
        }
        startTake(i, *o);
        return;
    }
}

void Scheduler::startTake(size_t index, const Schedule::Occurrence& occurrence) {
    m_takeSchedule = m_schedules[index];
    m_occurrence = occurrence;
    TakeSettings settings = m_parts.takeSettings();
    settings.rate = m_takeSchedule.rate;
    settings.channels = m_takeSchedule.channels;
    settings.bits = m_takeSchedule.bits;
    if (m_takeSchedule.recordDefaultInput) {
        settings.recordDefaultInput = *m_takeSchedule.recordDefaultInput;
        settings.programName = m_takeSchedule.programName;
        settings.programBinary = m_takeSchedule.programBinary;
    }
    settings.automaticSave = true;
    settings.automaticSaveType = m_takeSchedule.type;
    // Nobody reads a scheduled take's level: the server hands input over seldom.
    settings.fragmentMs = QuietFragmentMs;
    settings.folder = m_takeSchedule.folder;
    m_take = m_parts.recorder(settings);
    connect(m_take.get(), &Recorder::reported, this, &Scheduler::onTakeReport);
    const qint64 late = occurrence.start.secsTo(now());
    if (late > LateSeconds)
        tell(QStringLiteral("The scheduled recording of %1 starts late, %2 s after its time.")
                 .arg(span(occurrence))
                 .arg(late));
    m_take->start();
    emit changed();
}

void Scheduler::onTakeReport(const Recorder::Report& report) {
    const QString what = QStringLiteral("The scheduled recording of ") + span(m_occurrence);
    QString text = report.text;
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    switch (report.event) {
    case Recorder::Event::Started: {
        QString source = m_takeSchedule.sourceText();
        if (!text.trimmed().isEmpty())
            source = text.trimmed();
        else if (source.isEmpty())
            source = QStringLiteral("the source chosen in Settings");
        tell(what + QStringLiteral(" records ") + source + QStringLiteral("."));
        break;
    }
    case Recorder::Event::StartFailed:
        tell(what + QStringLiteral(" did not start: ") + text);
        noteOutcome(m_takeSchedule, QStringLiteral("failed: ") + text);
        m_takeOver = true;
        break;
    case Recorder::Event::StoppedOnItsOwn:
        tell(what + QStringLiteral(" stopped early: ") + text);
        break;
    case Recorder::Event::Saved: {
        // The name apart from its folder, so a line that wraps breaks between them.
        const QFileInfo file(report.fileName);
        tell(what + QStringLiteral(" is saved as ") + file.fileName() + QStringLiteral(" in ") +
             QDir::toNativeSeparators(file.absolutePath()) + QStringLiteral("."));
        noteOutcome(m_takeSchedule,
                    QStringLiteral("recorded as ") + QDir::toNativeSeparators(report.fileName));
        m_takeOver = true;
        break;
    }
    case Recorder::Event::SaveFailed:
        tell(what + QStringLiteral(" could not be saved: ") + text +
             QStringLiteral(" It is kept and offered at the next start."));
        noteOutcome(m_takeSchedule, QStringLiteral("failed: could not be saved: ") + text);
        m_take->keepForRecovery();
        m_takeOver = true;
        break;
    default:
        break;
    }
}

std::optional<QDateTime> Scheduler::nextStart() const {
    if (m_take && !m_takeOver)
        return std::nullopt;
    const QDateTime moment = now();
    std::optional<QDateTime> next;
    for (const Schedule& s : m_schedules) {
        std::optional<Schedule::Occurrence> o = s.current(moment);
        // One that is due now but was handled (skipped) waits for the next.
        if (o && o->start <= moment && s.handled.isValid() && s.handled >= o->start.date())
            o = s.current(o->end);
        if (o && (!next || o->start < *next))
            next = o->start;
    }
    return next;
}

std::optional<QDateTime> Scheduler::recordingUntil() const {
    if (m_take && !m_takeOver && m_take->cycle().recording())
        return m_occurrence.end;
    return std::nullopt;
}
