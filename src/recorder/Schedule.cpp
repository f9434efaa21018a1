/*
 * Reads recording schedules from numbered settings groups, checking each key into a Schedule or
 * one problem text, and writes them back renumbered. It also works out the occurrence of a
 * schedule for a given day or moment. Schedule::on builds the occurrence for one day; current
 * scans forward and lastEnded scans backward, both by calling on for each day. readSchedules
 * visits the ScheduleN groups in numeric order and skips the bad ones, naming each. writeSchedules
 * writes the same keys and forms that scheduleFromSettings accepts, so a written schedule reads
 * back the same.
 */
#include "recorder/Schedule.h"

#include "app/SaveTypes.h"

#include <QDir>
#include <QRegularExpression>
#include <algorithm>

namespace {

// Index 0 is Monday, which matches QDate::dayOfWeek() - 1 as used in on(); the same table parses
// and writes Repeat.
const char* const DayNames[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// The longest take a schedule asks for: a week.
constexpr qint64 MaxSeconds = 7 * 24 * 3600;

// The moment a local date and time of day stands for; a time that a spring
// change skips stands for the first moment after the change.
QDateTime localMoment(const QDate& date, const QTime& time) {
    // A local time skipped by a spring clock change gives an invalid QDateTime, so each following
    // minute is tried, for up to three hours. For example, 02:30 on a day that jumps from 02:00 to
    // 03:00 first becomes valid at 03:00, after 30 tries. If nothing is valid by then, the invalid
    // moment is returned and on() rejects it.
    QDateTime moment(date, time);
    for (int minutes = 1; !moment.isValid() && minutes <= 180; ++minutes)
        moment = QDateTime(date, time.addSecs(60 * minutes));
    return moment;
}

// Seconds are the finest a schedule names; local time without a zone.
QDateTime localDateTime(const QString& text) {
    // Only date, T and hours:minutes with optional seconds; a zone suffix or fractional seconds
    // fail. The expression is static, so it is built once.
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})T(\\d{2}:\\d{2}(:\\d{2})?)$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return {};
    // The expression checks only the shape; fromString rejects values such as month 13 or hour 25.
    const QDate date = QDate::fromString(m.captured(1), Qt::ISODate);
    const QTime time = QTime::fromString(m.captured(2), Qt::ISODate);
    if (!date.isValid() || !time.isValid())
        return {};
    return localMoment(date, time);
}

// Written without a zone and always with seconds, so that localDateTime reads it back.
QString isoText(const QDateTime& moment) {
    return moment.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

// How many days an occurrence can reach back from the day it ends on.
int spanDays(const Schedule& s) {
    // This is the number of days to look back for an occurrence that is still running. With
    // seconds, 90000 gives 1 + 1 = 2 days; with an end, it is the start-to-end day difference plus
    // one.
    if (s.seconds)
        return int(*s.seconds / 86400) + 1;
    return s.end ? int(s.start.date().daysTo(s.end->date())) + 1 : 1;
}

} // namespace

bool Schedule::repeats() const {
    return daily || std::any_of(std::begin(weekdays), std::end(weekdays), [](bool d) { return d; });
}

// A day before the start's date gives nothing, as does a one-off on any other day or a weekday
// repeat on a day that is not ticked. A fixed End keeps its day offset from Start: 23:00 to 01:00
// the next day, on the 25th, ends at 01:00 on the 26th.
std::optional<Schedule::Occurrence> Schedule::on(const QDate& date) const {
    if (!start.isValid() || date < start.date())
        return std::nullopt;
    if (!repeats() && date != start.date())
        return std::nullopt;
    if (!daily && repeats() && !weekdays[date.dayOfWeek() - 1])
        return std::nullopt;
    Occurrence o;
    o.start = localMoment(date, start.time());
    if (seconds)
        o.end = o.start.addSecs(*seconds);
    else if (end)
        o.end = localMoment(date.addDays(start.date().daysTo(end->date())), end->time());
    // This rejects an end that fell into a failed skipped time, and an end that a clock change put
    // at or before the start.
    if (!o.end.isValid() || o.end <= o.start)
        return std::nullopt;
    return o;
}

std::optional<Schedule::Occurrence> Schedule::current(const QDateTime& moment) const {
    // The scan begins far enough back to catch an occurrence begun on an earlier day, but never
    // before the schedule's first date. Repeats look up to 8 days ahead, so a whole week of
    // weekdays is covered; a one-off checks only its own date.
    QDate day = std::max(start.date(), moment.date().addDays(-spanDays(*this)));
    const QDate last = repeats() ? moment.date().addDays(8) : start.date();
    for (; day <= last; day = day.addDays(1)) {
        const std::optional<Occurrence> o = on(day);
        // The first occurrence not ended by `moment` is returned, and it may be one that has not
        // started yet.
        if (o && o->end > moment)
            return o;
    }
    return std::nullopt;
}

std::optional<Schedule::Occurrence> Schedule::lastEnded(const QDateTime& moment) const {
    // The scan runs backward from the moment's date, for at most 400 days, and returns the latest
    // day whose occurrence has ended by `moment`.
    const QDate first = std::max(start.date(), moment.date().addDays(-400));
    for (QDate day = moment.date(); day >= first; day = day.addDays(-1)) {
        const std::optional<Occurrence> o = on(day);
        if (o && o->end <= moment)
            return o;
    }
    return std::nullopt;
}

QString Schedule::sourceText() const {
    // The order of precedence is a program, then a call, then the default input flag. The result
    // is empty when Source was absent and recordDefaultInput was never set.
    if (!programName.isEmpty() || !programBinary.isEmpty())
        return QStringLiteral("the program ") +
               (programName.isEmpty() ? programBinary : programName);
    if (recordCall)
        return QStringLiteral("this computer and the microphone");
    if (!recordDefaultInput)
        return QString();
    return *recordDefaultInput ? QStringLiteral("the default input")
                               : QStringLiteral("what this computer plays");
}

QString Schedule::formatText() const {
    // For example, 44100, 2, 16 gives "44100 Hz, stereo, 16 bits"; any channel count other than 1
    // shows as stereo.
    return QStringLiteral("%1 Hz, %2, %3 bits")
        .arg(rate)
        .arg(channels == 1 ? QStringLiteral("mono") : QStringLiteral("stereo"))
        .arg(bits);
}

// The reader applies this same check to Rate, Channels and Bits.
bool scheduleFormatAllowed(int rate, int channels, int bits) {
    constexpr int Rates[] = {6000, 8000, 11025, 22050, 44100, 48000};
    return std::find(std::begin(Rates), std::end(Rates), rate) != std::end(Rates) &&
           (channels == 1 || channels == 2) && (bits == 8 || bits == 16);
}

// This is the Repeat value as written: "Daily", days such as "Mon,Wed,Fri", or "Never" when no day
// is ticked, all of which the reader accepts.
QString Schedule::repeatText() const {
    if (daily)
        return QStringLiteral("Daily");
    QStringList days;
    for (int i = 0; i < 7; ++i) {
        if (weekdays[i])
            days << QString::fromLatin1(DayNames[i]);
    }
    return days.isEmpty() ? QStringLiteral("Never") : days.join(u',');
}

// Keys are checked in order, and the first bad one returns nullopt with `problem` set, so only one
// problem is reported per group. Seconds wins over End when both are given.
std::optional<Schedule> scheduleFromSettings(QSettings& settings, int defaultType,
                                             QString& problem) {
    Schedule s;
    s.start = localDateTime(settings.value(QStringLiteral("Start")).toString().trimmed());
    if (!s.start.isValid()) {
        problem = QStringLiteral("Start is not a local date and time like 2026-12-20T20:00:00");
        return std::nullopt;
    }
    const QString seconds = settings.value(QStringLiteral("Seconds")).toString().trimmed();
    const QString end = settings.value(QStringLiteral("End")).toString().trimmed();
    if (!seconds.isEmpty()) {
        bool ok = false;
        s.seconds = seconds.toLongLong(&ok);
        // Seconds must parse as a whole number from 1 to 604800, which is a week.
        if (!ok || *s.seconds <= 0 || *s.seconds > MaxSeconds) {
            problem = QStringLiteral("Seconds is not a number of seconds from 1 to %1 (a week): %2")
                          .arg(MaxSeconds)
                          .arg(seconds);
            return std::nullopt;
        }
    } else if (!end.isEmpty()) {
        s.end = localDateTime(end);
        // An end that is invalid, at or before Start, or more than a week after it, is refused.
        if (!s.end->isValid() || *s.end <= s.start) {
            problem = QStringLiteral("End is not a local date and time after Start");
            return std::nullopt;
        }
        if (s.start.secsTo(*s.end) > MaxSeconds) {
            problem = QStringLiteral("End is more than a week after Start");
            return std::nullopt;
        }
    } else {
        problem = QStringLiteral("neither Seconds nor End says when it ends");
        return std::nullopt;
    }

    // QSettings may read an unquoted Mon,Wed,Fri as a list of three strings, so the list is joined
    // back with commas before it is parsed.
    const QString repeat = settings.value(QStringLiteral("Repeat"), QStringLiteral("Never"))
                               .toStringList()
                               .join(u',')
                               .trimmed();
    if (repeat.compare(QStringLiteral("Daily"), Qt::CaseInsensitive) == 0) {
        s.daily = true;
    } else if (repeat.compare(QStringLiteral("Never"), Qt::CaseInsensitive) != 0) {
        // Each word must be a day name, in any case, with surrounding spaces ignored; an empty
        // word, such as one after a trailing comma, fails. A repeated day sets the same flag
        // again.
        for (const QString& word : repeat.split(u',')) {
            const auto day = std::find_if(std::begin(DayNames), std::end(DayNames), [&](auto d) {
                return word.trimmed().compare(QLatin1String(d), Qt::CaseInsensitive) == 0;
            });
            if (day == std::end(DayNames)) {
                problem = QStringLiteral("Repeat is Never, Daily or days like Mon,Wed,Fri");
                return std::nullopt;
            }
            s.weekdays[day - std::begin(DayNames)] = true;
        }
    }

    // Folder is not trimmed, unlike the other keys.
    s.folder = settings.value(QStringLiteral("Folder")).toString();
    if (s.folder.isEmpty() || !QDir::isAbsolutePath(s.folder)) {
        problem = QStringLiteral("Folder is not an absolute folder");
        return std::nullopt;
    }
    // Type is matched by lower-case extension and stored as its position in saveTypes(); when Type
    // is empty, the default passed in by readSchedules is used.
    const QString type = settings.value(QStringLiteral("Type")).toString().trimmed().toLower();
    if (!type.isEmpty()) {
        const auto types = saveTypes();
        const auto found = std::find_if(types.begin(), types.end(),
                                        [&](const SaveType& t) { return t.extension == type; });
        if (found == types.end()) {
            problem = QStringLiteral("Type is one of wav, flac, ogg, opus, mp3");
            return std::nullopt;
        }
        s.type = int(found - types.begin());
    } else {
        s.type = defaultType;
    }
    // A missing or bad Handled gives a null date, which writeSchedules leaves out.
    s.handled =
        QDate::fromString(settings.value(QStringLiteral("Handled")).toString(), Qt::ISODate);
    // An empty Source leaves recordDefaultInput unset. A program source needs a name or a binary.
    const QString source = settings.value(QStringLiteral("Source")).toString().trimmed();
    if (source == QStringLiteral("input")) {
        s.recordDefaultInput = true;
    } else if (source == QStringLiteral("monitor")) {
        s.recordDefaultInput = false;
    } else if (source == QStringLiteral("call")) {
        s.recordDefaultInput = false;
        s.recordCall = true;
    } else if (source == QStringLiteral("program")) {
        s.recordDefaultInput = false;
        s.programName = settings.value(QStringLiteral("Program")).toString().trimmed();
        s.programBinary = settings.value(QStringLiteral("ProgramBinary")).toString().trimmed();
        if (s.programName.isEmpty() && s.programBinary.isEmpty()) {
            problem = QStringLiteral("Source is program, but Program names none");
            return std::nullopt;
        }
    } else if (!source.isEmpty()) {
        problem = QStringLiteral("Source is monitor, input, call or program");
        return std::nullopt;
    }
    // An empty key keeps the Schedule's default and leaves `ok` true; text that is not a number
    // sets `ok` to false.
    const auto number = [&](const char* key, int fallback, bool& ok) {
        const QString text = settings.value(QString::fromLatin1(key)).toString().trimmed();
        return text.isEmpty() ? fallback : text.toInt(&ok);
    };
    bool rateOk = true, channelsOk = true, bitsOk = true;
    s.rate = number("Rate", s.rate, rateOk);
    s.channels = number("Channels", s.channels, channelsOk);
    s.bits = number("Bits", s.bits, bitsOk);
    if (!rateOk || !channelsOk || !bitsOk || !scheduleFormatAllowed(s.rate, s.channels, s.bits)) {
        problem = QStringLiteral("Rate, Channels or Bits is not one the settings offer "
                                 "(6000 to 48000 Hz, 1 or 2 channels, 8 or 16 bits)");
        return std::nullopt;
    }
    // Only lower-case true or false are accepted here, while Repeat and AfterSilence ignore case.
    const QString onSound = settings.value(QStringLiteral("StartOnSound")).toString().trimmed();
    if (!onSound.isEmpty() && onSound != u"true" && onSound != u"false") {
        problem = QStringLiteral("StartOnSound is true or false");
        return std::nullopt;
    }
    s.silence.startOnSound = onSound == u"true";
    const QString tracks = settings.value(QStringLiteral("SplitAtTracks")).toString().trimmed();
    if (!tracks.isEmpty() && tracks != u"true" && tracks != u"false") {
        problem = QStringLiteral("SplitAtTracks is true or false");
        return std::nullopt;
    }
    s.splitAtTracks = tracks == u"true";
    // The result is nullopt for text that does not parse or is out of range; an empty key gives
    // the fallback, which is also range-checked.
    const auto decimal = [&](const char* key, double fallback, double low, double high) {
        const QString text = settings.value(QString::fromLatin1(key)).toString().trimmed();
        bool ok = true;
        const double value = text.isEmpty() ? fallback : text.toDouble(&ok);
        return ok && value >= low && value <= high ? std::optional(value) : std::nullopt;
    };
    const std::optional<double> level = decimal("SoundLevel", s.silence.thresholdDb, -120, 0);
    if (!level) {
        problem = QStringLiteral("SoundLevel is a level in dBFS, from -120 to 0");
        return std::nullopt;
    }
    s.silence.thresholdDb = *level;
    // SilenceSeconds is checked even when AfterSilence is record or empty, where it goes unused.
    const std::optional<double> silence =
        decimal("SilenceSeconds", s.silence.splitSilenceSeconds, 0.1, 86400);
    if (!silence) {
        problem = QStringLiteral("SilenceSeconds is a number of seconds above 0");
        return std::nullopt;
    }
    const QString after =
        settings.value(QStringLiteral("AfterSilence")).toString().trimmed().toLower();
    // Stop sets the stop delay, and split turns on splitting with its own delay; record or an
    // empty value leaves the silence rules as they were.
    if (after == u"stop") {
        s.silence.stopAfterSilenceSeconds = *silence;
    } else if (after == u"split") {
        s.silence.splitAtSilence = true;
        s.silence.splitSilenceSeconds = *silence;
    } else if (!after.isEmpty() && after != u"record") {
        problem = QStringLiteral("AfterSilence is record, stop or split");
        return std::nullopt;
    }
    // Outcome is taken as it stands, without trimming or checks.
    s.outcome = settings.value(QStringLiteral("Outcome")).toString();
    return s;
}

std::vector<Schedule> readSchedules(QSettings& settings, QStringList& problems) {
    // Only groups named Schedule followed by digits count. Sorting by number puts Schedule10 after
    // Schedule2.
    static const QRegularExpression name(QStringLiteral("^Schedule(\\d+)$"));
    std::vector<std::pair<int, QString>> groups;
    for (const QString& group : settings.childGroups()) {
        if (const QRegularExpressionMatch m = name.match(group); m.hasMatch())
            groups.emplace_back(m.captured(1).toInt(), group);
    }
    std::sort(groups.begin(), groups.end());
    // A negative index from saveTypeIndex falls back to the first type.
    const int defaultType = std::max(
        0, saveTypeIndex(settings.value(QStringLiteral("Echotrap/AutomaticSaveType")).toString()));
    std::vector<Schedule> schedules;
    for (const auto& [number, group] : groups) {
        settings.beginGroup(group);
        QString problem;
        std::optional<Schedule> s = scheduleFromSettings(settings, defaultType, problem);
        // The group is closed before the result is checked, so a failure does not leave later
        // reads inside it.
        settings.endGroup();
        if (!s) {
            problems << QStringLiteral("[%1]: %2").arg(group, problem);
            continue;
        }
        s->group = group;
        schedules.push_back(std::move(*s));
    }
    return schedules;
}

void writeSchedules(QSettings& settings, std::vector<Schedule>& schedules) {
    static const QRegularExpression name(QStringLiteral("^Schedule\\d+$"));
    // Every ScheduleN group is removed first, so a schedule dropped from the list does not linger.
    // The rest are renumbered 1..N in list order, and each s.group is updated.
    for (const QString& group : settings.childGroups()) {
        if (name.match(group).hasMatch())
            settings.remove(group);
    }
    int number = 1;
    for (Schedule& s : schedules) {
        s.group = QStringLiteral("Schedule%1").arg(number++);
        settings.beginGroup(s.group);
        settings.setValue(QStringLiteral("Start"), isoText(s.start));
        // Seconds is preferred over End, as the reader does.
        if (s.seconds)
            settings.setValue(QStringLiteral("Seconds"), QString::number(*s.seconds));
        else if (s.end)
            settings.setValue(QStringLiteral("End"), isoText(*s.end));
        settings.setValue(QStringLiteral("Repeat"), s.repeatText());
        settings.setValue(QStringLiteral("Folder"), s.folder);
        // s.type indexes saveTypes() without a check, so it must be a valid position.
        settings.setValue(QStringLiteral("Type"), saveTypes()[size_t(s.type)].extension);
        if (s.handled.isValid())
            settings.setValue(QStringLiteral("Handled"), s.handled.toString(Qt::ISODate));
        settings.setValue(QStringLiteral("Rate"), s.rate);
        settings.setValue(QStringLiteral("Channels"), s.channels);
        settings.setValue(QStringLiteral("Bits"), s.bits);
        if (!s.programName.isEmpty() || !s.programBinary.isEmpty()) {
            settings.setValue(QStringLiteral("Source"), QStringLiteral("program"));
            settings.setValue(QStringLiteral("Program"), s.programName);
            settings.setValue(QStringLiteral("ProgramBinary"), s.programBinary);
        } else if (s.recordCall) {
            settings.setValue(QStringLiteral("Source"), QStringLiteral("call"));
        } else if (s.recordDefaultInput) {
            settings.setValue(QStringLiteral("Source"), *s.recordDefaultInput
                                                            ? QStringLiteral("input")
                                                            : QStringLiteral("monitor"));
        }
        if (s.splitAtTracks)
            settings.setValue(QStringLiteral("SplitAtTracks"), QStringLiteral("true"));
        if (s.silence.startOnSound)
            settings.setValue(QStringLiteral("StartOnSound"), QStringLiteral("true"));
        // SoundLevel is written only when some silence rule is on.
        if (s.silence.any())
            settings.setValue(QStringLiteral("SoundLevel"), s.silence.thresholdDb);
        if (s.silence.stopAfterSilenceSeconds) {
            settings.setValue(QStringLiteral("AfterSilence"), QStringLiteral("stop"));
            settings.setValue(QStringLiteral("SilenceSeconds"), *s.silence.stopAfterSilenceSeconds);
        } else if (s.silence.splitAtSilence) {
            settings.setValue(QStringLiteral("AfterSilence"), QStringLiteral("split"));
            settings.setValue(QStringLiteral("SilenceSeconds"), s.silence.splitSilenceSeconds);
        }
        if (!s.outcome.isEmpty())
            settings.setValue(QStringLiteral("Outcome"), s.outcome);
        settings.endGroup();
    }
    // sync writes the changes to storage at once.
    settings.sync();
}
