/*
 * Runs the record subcommand without a window. runRecordCommand handles help and the program list,
 * parses the options, fills in FILE's strftime fields, probes the target and settles whether an
 * existing FILE may be replaced, all before a Qt application exists. A Session then drives a
 * Recorder from the event loop: it starts the take, ticks a progress line and a silence gate, and
 * stops on a timer, a signal, the gate or the recorder's own report. It saves either straight to
 * FILE (or beside it) or whole into a hidden WAV that is then cut into pieces. TakeNotices reads
 * the device's status replies to choose between exit status 0 and 4.
 */
#include "recorder/RecordCommand.h"

#include "app/TerminationSignals.h"
#include "platform/mci/CommandLine.h"
#include "platform/mci/Mci.h"
#include "platform/mci/SoundSplit.h"
#include "platform/mci/SoundTags.h"
#include "platform/mci/WaveFile.h"
#include "platform/pulse/PlaybackLatency.h"
#include "recorder/Recorder.h"
#include "recorder/TrackFollower.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// Printed to stdout for -h, -? or --help; the exit statuses it lists are the constants defined
// below, and a change to either must be made in both.
const char* const RecordUsage =
    "Usage: echotrap record [-d SECONDS | -u HH:MM[:SS]] [--source\n"
    "                       monitor|input|call|program:NAME]\n"
    "                       [--rate R] [--channels 1|2] [--bits 8|16] [-y]\n"
    "                       [--title T] [--artist A] [--album A] [--date D] [--track N]\n"
    "                       [--start-on-sound[=DBFS]] [--pre-roll S] [--stop-after-silence S]\n"
    "                       [--split-at-silence[=S]] [--split-at-tracks] FILE\n"
    "Records without a window into FILE, of the type its extension names (.wav, .flac,\n"
    ".ogg, .opus, .mp3; anything else is WAV). FILE may hold strftime fields, filled in\n"
    "at the start in local time: radio-%F.flac is radio-2026-12-20.flac that day (%% for %).\n"
    "\n"
    "  -d, --duration SECONDS  stop after this many seconds\n"
    "  -u, --until HH:MM[:SS]  stop at this local time (today, or tomorrow if it has passed)\n"
    "  --source monitor        what this computer plays (the default output's monitor; default)\n"
    "  --source input          the default input (a microphone, a line-in)\n"
    "  --source call           a call: what this computer plays and the default input (the\n"
    "                          microphone), mixed on one timeline; each side is followed\n"
    "                          when its default changes\n"
    "  --source program:NAME   one program only, NAME as --list-programs prints it: the\n"
    "                          whole line (name and binary), or the name alone for every\n"
    "                          binary of that name\n"
    "  --list-programs         the programs playing now, one a line: the name, a tab, the\n"
    "                          binary (a backslash, a tab or a line feed in them as \\\\, \\t, "
    "\\n)\n"
    "  --rate R                6000, 8000, 11025, 22050, 44100 (default) or 48000 Hz\n"
    "  --channels 1|2          mono or stereo (default 2)\n"
    "  --bits 8|16             8 or 16 bits per sample (default 16)\n"
    "  -y, --replace           replace FILE if it exists, without asking\n"
    "  --title, --artist, --album, --date, --track TEXT\n"
    "                          tags written into FILE (UTF-8): Vorbis comments in FLAC,\n"
    "                          Ogg and Opus, ID3v2.4 in MP3, LIST INFO in WAV\n"
    "  --start-on-sound[=DBFS] keep nothing before the first sound at or above DBFS\n"
    "                          (default -45) but the pre-roll; while it waits, the\n"
    "                          progress line says so\n"
    "  --threshold DBFS        the level of sound for the options here (default -45)\n"
    "  --pre-roll SECONDS      kept before the first sound (default 1)\n"
    "  --stop-after-silence SECONDS\n"
    "                          stop once this long below the level after sound; the\n"
    "                          file ends this long after the last sound\n"
    "  --split-at-silence[=SECONDS]\n"
    "                          a file per stretch of sound, FILE-01.ext, FILE-02.ext...,\n"
    "                          each with at most the pre-roll before and SECONDS (default\n"
    "                          5) after; a dip shorter than SECONDS stays in its file\n"
    "  --split-at-tracks       a file per track of the media player that plays (any\n"
    "                          player that tells the desktop what it plays), named\n"
    "                          \"ARTIST - TITLE.ext\" in FILE's folder and type and tagged\n"
    "                          from it (a second of the same name gets _2); each cut\n"
    "                          falls at the quietest point within 1.5 s of the change,\n"
    "                          else at the change; a pause is no end. Sound before the\n"
    "                          first track named is saved as FILE.\n"
    "  With these the take is kept whole until the stop and cut then, so a kill loses\n"
    "  nothing: the take is offered at the next start. --duration and --until count\n"
    "  from the command's start.\n"
    "  -h, -?, --help          show this text and exit\n"
    "\n"
    "FILE is checked before recording: a folder, a device, a pipe, or a folder that takes\n"
    "no new file is refused. An existing FILE is replaced only with --replace or when you\n"
    "answer y on a terminal; with no terminal to ask, the command refuses before recording.\n"
    "A file that appears at FILE during the recording is never replaced: the recording is\n"
    "saved beside it (FILE_2, FILE_3...), and the name is said.\n"
    "\n"
    "Without --duration or --until it records until Ctrl-C or SIGTERM, which stop it and\n"
    "save what was recorded. A second Ctrl-C while it saves stops the wait, never the\n"
    "recording: it is kept and offered at Echotrap's next start, to be saved beside FILE.\n"
    "So is a recording that could not be saved, or whose command was killed.\n"
    "\n"
    "Exit status:\n"
    "  0    FILE saved, whole as asked\n"
    "  1    failed: nothing recorded, or nothing saved (the reason is printed)\n"
    "  2    usage error, or FILE refused before recording\n"
    "  3    saved beside FILE, because a file appeared at FILE during the recording\n"
    "  4    saved, but not whole: shorter than asked, its output or sound server went\n"
    "       away, or sound was lost, or its tags could not be written (the lines before\n"
    "       it say which and how long)\n"
    "  130  a second Ctrl-C cut the save short; the recording is kept for the next start\n"
    "\n"
    "Examples:\n"
    "  echotrap record -d 3600 radio.flac\n"
    "  cron, Sundays at 20:00 (crontab -e; cron wants \\% for %):\n"
    "    0 20 * * 0 echotrap record -d 7200 \"$HOME/Music/radio-\\%F.flac\"\n"
    "  a systemd user timer: man echotrap shows radio.service and radio.timer.\n";

namespace {

// The only values --rate accepts; parseRecordOptions looks each one up with std::find, and its
// error text repeats the list.
constexpr int Rates[] = {6000, 8000, 11025, 22050, 44100, 48000};

// Exit statuses, as the usage text lists them.
constexpr int Saved = 0;
constexpr int Failed = 1;
// Covers both usage errors from parseRecordOptions and a FILE refused before recording (probe
// failure, or replacement declined).
constexpr int Refused = 2;
constexpr int SavedBeside = 3;
// Saved, but not whole as asked: shorter, its output or server gone, or sound lost.
constexpr int TakeNotWhole = 4;
// Returned only through std::_Exit in cutShort, never through the Qt event loop.
constexpr int CutShort = 130;

// Input handed over this often while following a player's tracks.
constexpr int TrackFragmentMs = 20;
// How often the level is looked at for silence.
constexpr int GateTickMs = 200;

// QString::toInt clears ok for anything that is not a whole number in int range, so "44.1" or ""
// gives nullopt rather than a silent 0.
std::optional<int> integer(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// Decimal megabytes with one decimal place: 1234567 bytes gives "1.2 MB".
QString megabytes(int64_t bytes) {
    return QString::number(double(bytes) / 1e6, 'f', 1) + QStringLiteral(" MB");
}

// Hours do not wrap at 24: 90061000 ms is 90061 s, which gives "25:01:01".
QString elapsed(int64_t ms) {
    const int64_t s = ms / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// The peak is a linear amplitude turned into dB: 0.5 gives 20·log10(0.5) ≈ -6.02, shown as "level
// -6 dB". Anything below 0.001 (-60 dB) is shown as "--" instead of a large negative number.
QString level(double peak) {
    if (peak < 0.001)
        return QStringLiteral("level -- dB");
    return QStringLiteral("level %1 dB").arg(std::lround(20 * std::log10(peak)));
}

// The file as it is now, to tell a file that appeared from the one the user
// agreed to replace.
struct FileIdentity {
    // Device and inode together; the defaulted == compares both, so a file deleted and recreated
    // at the same name counts as a different file.
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// lstat looks at a symbolic link itself, not its target. nullopt means nothing could be stat'ed at
// that name, which the callers treat as "no file there".
std::optional<FileIdentity> identity(const QString& file) {
    struct stat info = {};
    if (::lstat(QFile::encodeName(file).constData(), &info) != 0)
        return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

// A report's text on one line.
QString oneLine(QString text) {
    // CRLF is replaced first so it becomes one space, not two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

// What the window shows of a take under way besides its level, told on standard
// error line by line (to a terminal or a log alike), and the exit status of a take
// that was saved: 0 whole as asked, TakeNotWhole when it is shorter than asked, or
// what it recorded went away, or sound was lost and silence stands in its place.
// A take starts once the server's stream is up, a moment after its clock began.
constexpr qint64 ShortTakeMs = 500;

// Keeps what has already been told: the last notice, the last source name and how much dropout
// time was reported. It also keeps three flags; any one of them set makes the take not whole.
class TakeNotices {
public:
    // Asks the device what changed since the last look and tells each change once.
    void look(const std::function<void(const QString&)>& tell) {
        // Each query goes to the device in turn; a query that fails gives an empty string, which
        // the checks below read as "nothing to say".
        const QString notice = ask("status capture notice");
        const QString source = ask("status capture input name");
        const int64_t dropouts = ask("status capture dropouts").toLongLong();
        // The time format is set before the dropout length is read so that reply counts
        // milliseconds; the reply to the set command itself is thrown away.
        ask("set capture time format ms");
        const int64_t droppedMs = ask("status capture dropout length").toLongLong();
        // A notice is told only when it differs from the last one, so repeated ticks tell it once.
        // It also moves the dropout baseline to the current length, so that length is not told
        // again as lost sound just below.
        if (!notice.isEmpty() && notice != m_notice) {
            // Something went away: the server or the output (then the take goes on
            // with silence for the time between, as the notice says when it can).
            m_notice = notice;
            m_wentAway = true;
            m_droppedToldMs = droppedMs;
            tell(notice + QLatin1Char('.'));
        } else if (!source.isEmpty() && !m_source.isEmpty() && source != m_source) {
            tell(QStringLiteral("the default output changed: recording %1 from %2.")
                     .arg(source, QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))));
        }
        if (!source.isEmpty())
            m_source = source;
        // Only the growth since the last report is told: a length of 1500 ms against 200 already
        // told gives "1.30 s of silence inserted", and the baseline becomes 1500.
        if (droppedMs > m_droppedToldMs) {
            m_lostSound = true;
            tell(QStringLiteral("sound lost before %1: %2 s of silence inserted (%3 dropouts "
                                "in all).")
                     .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")))
                     .arg(double(droppedMs - m_droppedToldMs) / 1000, 0, 'f', 2)
                     .arg(dropouts));
            m_droppedToldMs = droppedMs;
        }
    }

    // At the end, before the save: a take shorter than asked is told too.
    void finish(std::optional<qint64> askedMs, const std::function<void(const QString&)>& tell) {
        // One last look, so a change that came after the last tick is still told and still counts
        // against whole().
        look(tell);
        ask("set capture time format ms");
        const qint64 lengthMs = ask("status capture length").toLongLong();
        // ShortTakeMs is slack for the stream's late start: for 3600000 ms asked, 3599600 still
        // counts as whole, but 3599400 is short because 3599900 < 3600000.
        if (askedMs && lengthMs + ShortTakeMs < *askedMs) {
            m_short = true;
            tell(QStringLiteral("the take holds %1 s of the %2 s asked.")
                     .arg(double(lengthMs) / 1000, 0, 'f', 2)
                     .arg(double(*askedMs) / 1000, 0, 'f', 2));
        }
    }

    // Set by Session when the recorder reports that it stopped on its own, so such a take ends
    // with exit status 4 even with no notice.
    void wentAway() { m_wentAway = true; }
    bool whole() const { return !m_wentAway && !m_lostSound && !m_short; }

private:
    // Any non-zero result from mciSendString gives an empty string. The reply holds at most 255
    // characters and is flattened to one trimmed line.
    static QString ask(std::string_view command) {
        char reply[256] = "";
        if (mci::mciSendString(command, reply, int(sizeof reply)) != 0)
            return {};
        return oneLine(QString::fromUtf8(reply)).trimmed();
    }

    QString m_notice;
    QString m_source;
    int64_t m_droppedToldMs = 0;
    bool m_wentAway = false;
    bool m_lostSound = false;
    bool m_short = false;
};

// One take from start to exit. m_finishing makes finish() run once, whichever of the stop timer, a
// signal, the silence gate or a recorder report calls it first. Every path out ends in
// QCoreApplication::exit with a status from the list above, or in std::_Exit from cutShort.
class Session : public QObject {
public:
    // `replaceable`: the FILE there was at the start, which the user agreed to replace.
    Session(const RecordOptions& options, std::optional<FileIdentity> replaceable,
            QObject* parent = nullptr)
        : QObject(parent), m_options(options), m_replaceable(replaceable),
          m_terminal(::isatty(STDERR_FILENO) == 1), m_recorder(parts(), settings(options)),
          m_gate(options.silence) {
        // Connected here, before begin() calls start(), so a start failure reported through the
        // signal reaches onReport.
        connect(&m_recorder, &Recorder::reported, this, &Session::onReport);
        m_recorder.setTarget(options.file);
        // The device tells when what it records went away or came back.
        connect(&m_recorder, &Recorder::deviceChanged, this, [this] {
            // Only while recording and not yet finishing; after the stop, TakeNotices::finish
            // makes the last look itself.
            if (m_recorder.cycle().recording() && !m_finishing)
                m_notices.look([this](const QString& text) { tell(text); });
        });
        // The progress line once a second; the device tells of its own changes, so
        // with nobody to read the line nothing needs to wake.
        m_tick.setInterval(options.silence.any() ? GateTickMs : 1000);
        connect(&m_tick, &QTimer::timeout, this, &Session::onTick);
    }

    // Called from a zero-delay single shot once exec() runs, so the QCoreApplication::exit calls
    // here and below reach a running loop.
    void begin() {
        if (!m_recorder.start()) {
            QCoreApplication::exit(Failed);
            return;
        }
        if (m_options.splitAtTracks) {
            // The watch gets takeLengthMs as a plain function, so each track change is placed by
            // how long the take was when the change was heard.
            m_watch = std::make_unique<TrackWatch>(&Session::takeLengthMs);
            m_watch->nowPlaying = [this](const TrackInfo& track) {
                // Track names go only to a terminal; logs get just the notices that tell() writes.
                if (!m_terminal)
                    return;
                line();
                std::fprintf(stderr, "Now playing: %s\n", qPrintable(trackFileStem(track)));
            };
            if (!m_watch->start())
                tell(QStringLiteral("no session bus: the players cannot be followed, and the "
                                    "take is saved as one file."));
        }
        // With no terminal and no silence rule, nothing would use the tick, so it never starts.
        if (m_terminal || m_options.silence.any())
            m_tick.start();
        if (const std::optional<qint64> ms = stopAfterMs()) {
            m_askedMs = ms;
            m_stopTimer.setSingleShot(true);
            m_stopTimer.setTimerType(Qt::PreciseTimer);
            connect(&m_stopTimer, &QTimer::timeout, this, [this] {
                m_endedAsAsked = true;
                finish();
            });
            // QTimer takes an int of milliseconds, hence the clamp at INT32_MAX (about 24.8 days).
            // --duration is capped at 7 days (604800000 ms) and --until at under a day, so the
            // clamp is not reached from parsed options.
            m_stopTimer.start(int(std::min<qint64>(*ms, INT32_MAX)));
        }
    }

    // Ctrl-C, SIGTERM or SIGHUP: stop and save. A second Ctrl-C arrives during the
    // save (see parts()).
    void onSignal(int number) {
        // A Ctrl-C when nothing is recording is ignored. SIGTERM and SIGHUP always reach finish(),
        // which returns at once when it is already running.
        if (number == SIGINT && !m_recorder.cycle().recording())
            return;
        finish();
    }

private:
    // Turns the parsed options into the recorder's settings. Later choices override the default
    // fragment: track following wins over silence metering.
    static TakeSettings settings(const RecordOptions& options) {
        TakeSettings s;
        s.rate = options.rate;
        s.channels = options.channels;
        s.bits = options.bits;
        s.recordDefaultInput = options.recordDefaultInput;
        s.recordCall = options.recordCall;
        s.programName = options.programName;
        s.programBinary = options.programBinary;
        // The Session saves the take itself in finish() or finishCut(), to FILE, beside it or into
        // the hidden whole-take file.
        s.automaticSave = false;
        // Nothing here needs input sooner: the server hands it over once a second,
        // and the stop collects what it holds.
        s.fragmentMs = QuietFragmentMs;
        // A take cut at its silences is saved whole first, and cut from that.
        if (!options.silence.any() && !options.splitAtTracks)
            s.likelyFile = options.file;
        // A track change is placed by the length of the take when it is heard.
        if (options.splitAtTracks)
            s.fragmentMs = TrackFragmentMs;
        // The level watched for silence arrives in pieces small enough to time it.
        else if (options.silence.any())
            s.fragmentMs = MeterFragmentMs;
        return s;
    }

    // The recorder calls waitForSave while the save runs, so a second Ctrl-C can be acted on
    // during it.
    Recorder::Parts parts() {
        Recorder::Parts p;
        p.waitForSave = [this](const std::function<bool()>& finished,
                               const std::function<double()>& progress) {
            // Looks often, so a file that is ready at once is not waited for.
            for (int turn = 0; !finished(); ++turn) {
                // Every 100 turns of about 2 ms, roughly every 200 ms plus the time the callbacks
                // take, the saving line is redrawn.
                if (m_terminal && turn % 100 == 0) {
                    std::fprintf(stderr, "\r\033[KSaving %s: %d%%", qPrintable(m_options.file),
                                 int(progress() * 100));
                    m_progressShown = true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                // finished() is checked again after the sleep so a save that completed meanwhile
                // is not cut short; only a SIGINT ends the wait.
                if (!finished() && takePendingTerminationSignal() == SIGINT)
                    cutShort();
            }
            line();
        };
        return p;
    }

    // For --duration, seconds are rounded to milliseconds (1.5 s gives 1500). For --until, two
    // colons mean seconds are given; a time not later than now means tomorrow, so at 23:50 "00:10"
    // gives 20 minutes, 1200000 ms.
    std::optional<qint64> stopAfterMs() const {
        if (m_options.durationSeconds)
            return qint64(std::llround(*m_options.durationSeconds * 1000));
        if (!m_options.until)
            return std::nullopt;
        const QString format =
            m_options.until->count(u':') == 2 ? QStringLiteral("H:m:s") : QStringLiteral("H:m");
        const QTime time = QTime::fromString(*m_options.until, format);
        const QDateTime now = QDateTime::currentDateTime();
        QDateTime end(now.date(), time);
        if (end <= now)
            end = QDateTime(now.date().addDays(1), time);
        return now.msecsTo(end);
    }

    // Ends the progress line before anything else is written.
    void line() {
        // Progress lines end in no newline (they are redrawn with "\r\033[K"), so one is written
        // before other output only when such a line is showing.
        if (m_terminal && m_progressShown) {
            std::fputs("\n", stderr);
            m_progressShown = false;
        }
    }

    // A second Ctrl-C while the save runs: the recording stays in the cache
    // folder, its journal naming FILE, and the next start offers it; the save's
    // own temporary file is removed then. Nothing waits for the save's thread.
    [[noreturn]] void cutShort() {
        line();
        std::fprintf(stderr,
                     "echotrap: the save was cut short; the recording is kept and offered at "
                     "Echotrap's next start, to be saved beside %s.\n",
                     qPrintable(m_options.file));
        // Flushed by hand because std::_Exit is not required to flush stdio streams.
        std::fflush(stderr);
        std::_Exit(CutShort);
    }

    void tell(const QString& text) {
        line();
        std::fprintf(stderr, "echotrap: %s\n", qPrintable(text));
    }

    void onTick() {
        // The recorder's own tick runs even when no take is recording; only the notices, gate and
        // progress line below need one under way.
        m_recorder.tick();
        if (!m_recorder.cycle().recording() || m_finishing)
            return;
        if (m_terminal)
            m_notices.look([this](const QString& text) { tell(text); });
        const Recorder::Status s = m_recorder.status();
        // The gate is fed the louder channel and the take's length in milliseconds; a true result
        // means the silence has lasted long enough to stop.
        if (m_options.silence.any() && m_gate.feed(std::max(s.left, s.right), s.milliseconds)) {
            tell(QStringLiteral("%1 s below %2 dBFS: the recording stops.")
                     .arg(*m_options.silence.stopAfterSilenceSeconds)
                     .arg(m_options.silence.thresholdDb));
            finish();
            return;
        }
        if (!m_terminal)
            return;
        // While start-on-sound still waits, the line shows the level and the threshold instead of
        // a length and size that would not be kept.
        if (m_gate.waiting())
            std::fprintf(stderr, "\r\033[KWaiting for sound above %g dBFS, %s, %s",
                         m_options.silence.thresholdDb,
                         qPrintable(level(std::max(s.left, s.right))), qPrintable(s.source));
        else
            std::fprintf(stderr, "\r\033[KRecording %s, %s, %s, %s",
                         qPrintable(elapsed(s.milliseconds)), qPrintable(megabytes(s.bytes)),
                         qPrintable(level(std::max(s.left, s.right))), qPrintable(s.source));
        m_progressShown = true;
    }

    // Only three recorder events matter here; every other event is ignored.
    void onReport(const Recorder::Report& report) {
        switch (report.event) {
        case Recorder::Event::StartFailed:
            line();
            std::fprintf(stderr, "echotrap: %s\n", qPrintable(oneLine(report.text)));
            QCoreApplication::exit(Failed);
            break;
        case Recorder::Event::StoppedOnItsOwn:
            line();
            std::fprintf(stderr, "echotrap: recording stopped early: %s\n",
                         qPrintable(oneLine(report.text)));
            // A take that stopped on its own is still saved through finish(), but marked not
            // whole, so the exit status is 4.
            m_notices.wentAway();
            finish();
            break;
        case Recorder::Event::Started:
            // The server may not have named the source yet; the progress line names it.
            if (m_terminal)
                std::fprintf(stderr, "Recording %s%sinto %s\n", qPrintable(report.text),
                             report.text.isEmpty() ? "" : " ", qPrintable(m_options.file));
            break;
        default:
            break;
        }
    }

    // The order matters: the watch, timers and recorder stop first, so no tick or track change
    // arrives during the save. The last notices and the length are read after the stop, and an
    // empty take is discarded with status 1 before any file is touched.
    void finish() {
        if (m_finishing)
            return;
        m_finishing = true;
        if (m_watch)
            m_watch->stop();
        m_tick.stop();
        m_stopTimer.stop();
        m_recorder.stop();
        line();
        // A take the user stopped is as long as they wanted it.
        m_notices.finish(m_endedAsAsked ? m_askedMs : std::nullopt,
                         [this](const QString& text) { tell(text); });
        if (m_recorder.takeEmpty()) {
            std::fputs("echotrap: nothing was recorded; no file was written.\n", stderr);
            m_recorder.discard();
            QCoreApplication::exit(Failed);
            return;
        }
        if (m_options.silence.any() || m_options.splitAtTracks) {
            finishCut();
            return;
        }
        // FILE is replaced only where it is still the file the user agreed to
        // replace; anything else there now is kept, and the take goes beside it.
        NameClaim claim;
        QString target = m_options.file;
        // A claim is taken when no file was agreed to at the start, or the file at FILE is no
        // longer that one (removed, or replaced by another inode). The save then goes to the
        // claimed name, which may be FILE itself or a numbered name beside it.
        if (!m_replaceable || identity(m_options.file) != m_replaceable) {
            claim = NameClaim::take(m_options.file);
            target = claim.name();
        }
        if (!m_recorder.saveAs(target)) {
            std::fprintf(stderr,
                         "echotrap: cannot save %s: %s; the recording is kept and offered at "
                         "Echotrap's next start, to be saved beside it.\n",
                         qPrintable(target), qPrintable(oneLine(m_recorder.saveFault())));
            m_recorder.keepForRecovery();
            QCoreApplication::exit(Failed);
            return;
        }
        // The claim is kept only after the save succeeded.
        claim.keep();
        tagSaved(target, m_options.tags);
        if (target != m_options.file) {
            std::fprintf(stderr,
                         "echotrap: %s appeared during the recording and was left as it is; "
                         "saved beside it as %s\n",
                         qPrintable(m_options.file), qPrintable(target));
            QCoreApplication::exit(SavedBeside);
            return;
        }
        if (m_terminal)
            std::fprintf(stderr, "Saved %s\n", qPrintable(target));
        // A save that was whole and tagged exits 0; a notice, lost sound, a short take or failed
        // tags make it 4.
        QCoreApplication::exit(m_notices.whole() && !m_untagged ? Saved : TakeNotWhole);
    }

    // FILE, or beside it when a file appeared there that the user did not agree
    // to replace.
    NameClaim claimTarget(const QString& wanted, bool agreed) const {
        if (agreed && m_replaceable && identity(wanted) == m_replaceable)
            return {};
        return NameClaim::take(wanted);
    }

    // Tags are written into the saved file afterwards. Failing to write them leaves the file as it
    // is but sets m_untagged, which turns exit status 0 into 4.
    void tagSaved(const QString& file, const mci::SoundTags& tags) {
        if (tags.empty())
            return;
        std::string reason;
        if (!mci::writeSoundTags(QFile::encodeName(file).toStdString(), tags, reason)) {
            std::fprintf(stderr, "echotrap: %s is saved without its tags: %s\n", qPrintable(file),
                         reason.c_str());
            m_untagged = true;
        }
    }

    // The take saved whole beside FILE, then the stretches to keep written from
    // it: FILE, or FILE-01.ext... when split at silences.
    // One file to write from the whole take.
    struct Piece {
        mci::Stretch stretch;
        QString wanted;
        bool agreed = false; // FILE itself, which the user may have agreed to replace
        mci::SoundTags tags;
    };

    QString numbered(int number) const {
        return QFile::decodeName(QByteArray::fromStdString(
            mci::numberedName(QFile::encodeName(m_options.file).toStdString(), number).string()));
    }

    // What was cut at silences or around the start on sound.
    std::vector<Piece> silencePieces(const mci::SoundLevels& levels) const {
        const SilenceRules& rules = m_options.silence;
        std::vector<Piece> pieces;
        const std::vector<mci::Stretch> kept =
            keptStretches(levels.peaks, levels.blockFrames, levels.totalFrames, levels.rate, rules);
        for (size_t k = 0; k < kept.size(); ++k)
            pieces.push_back({kept[k], rules.splitAtSilence ? numbered(int(k + 1)) : m_options.file,
                              !rules.splitAtSilence, m_options.tags});
        return pieces;
    }

    // A file per track the player announced, named and tagged from it.
    std::vector<Piece> trackPieces(const mci::SoundLevels& levels) const {
        std::vector<Piece> pieces;
        for (TrackPiece& piece : ::trackPieces(levels, m_watch->changes(), m_options.file,
                                               m_options.silence.thresholdDb, m_options.tags,
                                               m_startedOn.toString(Qt::ISODate)))
            pieces.push_back({piece.stretch, piece.file, false, std::move(piece.tags)});
        return pieces;
    }

    // The take saved whole beside FILE, then the files to keep written from it.
    void finishCut() {
        const QString whole = QFileInfo(m_options.file)
                                  .dir()
                                  .filePath(QStringLiteral(".echotrap-take-%1.wav")
                                                .arg(QCoreApplication::applicationPid()));
        if (!m_recorder.saveAs(whole)) {
            std::fprintf(stderr,
                         "echotrap: cannot save %s: %s; the recording is kept and offered at "
                         "Echotrap's next start, to be saved beside it.\n",
                         qPrintable(m_options.file), qPrintable(oneLine(m_recorder.saveFault())));
            m_recorder.keepForRecovery();
            QCoreApplication::exit(Failed);
            return;
        }
        const std::string wholePath = QFile::encodeName(whole).toStdString();
        std::string error;
        mci::SoundLevels levels;
        if (!mci::readSoundLevels(wholePath, levels, error)) {
            std::fprintf(stderr, "echotrap: %s; the whole recording is in %s\n", error.c_str(),
                         qPrintable(whole));
            QCoreApplication::exit(Failed);
            return;
        }
        const std::vector<Piece> pieces =
            m_options.splitAtTracks ? trackPieces(levels) : silencePieces(levels);
        if (pieces.empty()) {
            // No stretch reached the threshold, so the whole take is removed and nothing is
            // written; the exit is 1.
            std::remove(wholePath.c_str());
            std::fprintf(stderr,
                         "echotrap: no sound at or above %g dBFS came; no file was "
                         "written.\n",
                         m_options.silence.thresholdDb);
            QCoreApplication::exit(Failed);
            return;
        }
        std::vector<NameClaim> claims;
        std::vector<mci::Stretch> stretches;
        // Every name is claimed before any piece is written, so two pieces cannot end up at the
        // same free name.
        for (const Piece& piece : pieces) {
            claims.push_back(claimTarget(piece.wanted, piece.agreed));
            stretches.push_back(piece.stretch);
        }
        const auto nameOf = [&](size_t k) {
            const QString name = claims[k].name().isEmpty() ? pieces[k].wanted : claims[k].name();
            return std::filesystem::path(QFile::encodeName(name).toStdString());
        };
        std::vector<std::filesystem::path> written;
        error = mci::writeSoundStretches(wholePath, stretches, nameOf, written);
        // written may be shorter than pieces when an error stops the writing part way; the pieces
        // written before it are kept and tagged all the same.
        for (size_t k = 0; k < written.size(); ++k) {
            claims[k].keep();
            const QString name = QFile::decodeName(QByteArray::fromStdString(written[k].string()));
            tagSaved(name, pieces[k].tags);
            if (m_terminal)
                std::fprintf(stderr, "Saved %s (%.2f s from %.2f s)\n", qPrintable(name),
                             double(stretches[k].end - stretches[k].begin) / levels.rate,
                             double(stretches[k].begin) / levels.rate);
        }
        if (!error.empty()) {
            std::fprintf(stderr, "echotrap: %s; the whole recording is in %s\n", error.c_str(),
                         qPrintable(whole));
            QCoreApplication::exit(Failed);
            return;
        }
        std::remove(wholePath.c_str());
        // Only a single piece aimed at FILE can land beside it because of a file that appeared
        // meanwhile; that case exits 3 like the direct save.
        if (pieces.size() == 1 && pieces[0].agreed &&
            nameOf(0) != QFile::encodeName(m_options.file).toStdString()) {
            std::fprintf(stderr,
                         "echotrap: %s appeared during the recording and was left as it is; "
                         "saved beside it as %s\n",
                         qPrintable(m_options.file), nameOf(0).c_str());
            QCoreApplication::exit(SavedBeside);
            return;
        }
        QCoreApplication::exit(m_notices.whole() && !m_untagged ? Saved : TakeNotWhole);
    }

    // How long the take is now, in milliseconds.
    static int64_t takeLengthMs() {
        char reply[64] = "";
        mci::mciSendString("set capture time format ms", nullptr, 0);
        return mci::mciSendString("status capture length", reply, int(sizeof reply)) == 0
                   ? std::atoll(reply)
                   : 0;
    }

    RecordOptions m_options;
    std::optional<FileIdentity> m_replaceable;
    bool m_terminal;
    Recorder m_recorder;
    SoundGate m_gate;
    QTimer m_tick;
    QTimer m_stopTimer;
    bool m_progressShown = false;
    bool m_finishing = false;
    TakeNotices m_notices;
    std::optional<qint64> m_askedMs;
    bool m_endedAsAsked = false;
    bool m_untagged = false;
    std::unique_ptr<TrackWatch> m_watch;
    // Set when the Session is built; trackPieces gets it as an ISO date.
    QDate m_startedOn = QDate::currentDate();
};

} // namespace

namespace {

// The tag an option such as --title sets; null for any other option.
std::string* tagField(RecordOptions& options, const QString& option) {
    // Returns a pointer into options.tags, so the parser both recognizes a tag option and sets its
    // value through the same table.
    mci::SoundTags& t = options.tags;
    const std::pair<QLatin1StringView, std::string*> fields[] = {
        {QLatin1StringView("--title"), &t.title}, {QLatin1StringView("--artist"), &t.artist},
        {QLatin1StringView("--album"), &t.album}, {QLatin1StringView("--date"), &t.date},
        {QLatin1StringView("--track"), &t.track},
    };
    for (const auto& [name, field] : fields)
        if (option == name)
            return field;
    return nullptr;
}

} // namespace

// Parses the words after the first two arguments, which are the program and the subcommand. The
// first error ends parsing with a message in error and nullopt. Options may come in any order;
// "--" ends them, and each remaining word is FILE.
std::optional<RecordOptions> parseRecordOptions(int argc, char** argv, QString& error) {
    // The short forms of the options used most.
    static const std::pair<QLatin1StringView, QLatin1StringView> ShortForms[] = {
        {QLatin1StringView("-d"), QLatin1StringView("--duration")},
        {QLatin1StringView("-u"), QLatin1StringView("--until")},
        {QLatin1StringView("-y"), QLatin1StringView("--replace")},
    };
    // Options that take no value, and those that take one.
    const auto isFlag = [](const QString& option) {
        return option == u"--replace" || option == u"--start-on-sound" ||
               option == u"--split-at-silence" || option == u"--split-at-tracks";
    };
    // Flags that may take a value after =, and --start-on-sound a level after it.
    const auto valueMayFollow = [](const QString& option) {
        return option == u"--start-on-sound" || option == u"--split-at-silence";
    };
    RecordOptions options;
    const auto takesValue = [&options](const QString& option) {
        return option == u"--duration" || option == u"--until" || option == u"--source" ||
               option == u"--rate" || option == u"--channels" || option == u"--bits" ||
               option == u"--threshold" || option == u"--pre-roll" ||
               option == u"--stop-after-silence" || tagField(options, option);
    };
    QStringList words;
    for (int i = 2; i < argc; ++i)
        words << QString::fromLocal8Bit(argv[i]);
    bool optionsEnded = false;
    for (qsizetype i = 0; i < words.size(); ++i) {
        QString word = words[i];
        QString value;
        bool valueGiven = false;
        // A lone "-" is not an option, so it can be given as FILE.
        const bool option = !optionsEnded && word.size() > 1 && word.startsWith(u'-');
        if (option && word == u"--") {
            optionsEnded = true;
            continue;
        }
        // Short forms are matched by prefix, so -d60 becomes --duration with the value 60. A flag
        // with anything attached, such as -yx, or an unknown letter is refused.
        if (option && !word.startsWith(u"--")) {
            const auto* form =
                std::find_if(std::begin(ShortForms), std::end(ShortForms),
                             [&](const auto& f) { return word.startsWith(f.first); });
            if (form == std::end(ShortForms) || (isFlag(form->second) && word.size() > 2)) {
                error = QStringLiteral("unknown option ") + word;
                return std::nullopt;
            }
            // -d60 as well as -d 60.
            if (word.size() > 2) {
                value = word.mid(2);
                valueGiven = true;
            }
            word = form->second;
        } else if (option && word.contains(u'=')) {
            // Split at the first '=' only, so "--title=a=b" gives the value "a=b".
            value = word.section(u'=', 1);
            word = word.section(u'=', 0, 0);
            valueGiven = true;
        }
        if (option && !isFlag(word) && !takesValue(word)) {
            error = QStringLiteral("unknown option ") + words[i];
            return std::nullopt;
        }
        // The next word is taken as the value even when it starts with '-', so "--threshold -30"
        // works.
        if (option && !isFlag(word) && !valueGiven) {
            if (i + 1 >= words.size()) {
                error = word + QStringLiteral(" needs a value");
                return std::nullopt;
            }
            value = words[++i];
        }
        // A bare --start-on-sound takes the next word only when it reads as a number, so
        // "--start-on-sound -30 out.wav" sets the level while "--start-on-sound out.wav" leaves
        // out.wav as FILE.
        if (option && word == u"--start-on-sound" && !valueGiven && i + 1 < words.size()) {
            bool isLevel = false;
            words[i + 1].toDouble(&isLevel);
            if (isLevel) {
                value = words[++i];
                valueGiven = true;
            }
        }
        // Among flags, only --start-on-sound and --split-at-silence take "=value"; "--replace=yes"
        // is refused.
        if (option && isFlag(word) && valueGiven && !valueMayFollow(word)) {
            error = word + QStringLiteral(" takes no value");
            return std::nullopt;
        }
        if (!option) {
            if (!options.file.isEmpty()) {
                error = QStringLiteral("one FILE only");
                return std::nullopt;
            }
            options.file = word;
        } else if (word == QStringLiteral("--duration")) {
            bool ok = false;
            const double seconds = value.toDouble(&ok);
            // !(seconds > 0) also rejects NaN. The upper bound is 7 days, 604800 s.
            if (!ok || !(seconds > 0) || seconds > 7 * 24 * 3600) {
                error = QStringLiteral("--duration needs a number of seconds above 0");
                return std::nullopt;
            }
            options.durationSeconds = seconds;
        } else if (word == QStringLiteral("--until")) {
            const QString format =
                value.count(u':') == 2 ? QStringLiteral("H:m:s") : QStringLiteral("H:m");
            if (!QTime::fromString(value, format).isValid()) {
                error = QStringLiteral("--until needs a time as HH:MM or HH:MM:SS");
                return std::nullopt;
            }
            options.until = value;
        } else if (word == QStringLiteral("--source")) {
            // The value after "program:" is the line --list-programs prints: the name, a tab, the
            // binary, each with its escapes undone. A name alone leaves the binary empty.
            const QString program = QStringLiteral("program:");
            if (value.startsWith(program)) {
                const QString line = value.mid(program.size());
                const auto field = [&line](int i) {
                    return QString::fromStdString(
                        mci::unescaped(line.section(u'\t', i, i).toStdString()));
                };
                options.programName = field(0);
                options.programBinary = field(1);
                if (options.programName.isEmpty()) {
                    error = QStringLiteral("--source program: needs the program's name");
                    return std::nullopt;
                }
                continue;
            }
            if (value != QStringLiteral("monitor") && value != QStringLiteral("input") &&
                value != QStringLiteral("call")) {
                error = QStringLiteral("--source is monitor, input, call or program:NAME");
                return std::nullopt;
            }
            // For monitor, input and call, the last --source given wins.
            options.recordDefaultInput = value == QStringLiteral("input");
            options.recordCall = value == QStringLiteral("call");
        } else if (word == QStringLiteral("--rate")) {
            const std::optional<int> rate = integer(value);
            if (!rate || std::find(std::begin(Rates), std::end(Rates), *rate) == std::end(Rates)) {
                error = QStringLiteral("--rate is one of 6000, 8000, 11025, 22050, 44100, 48000");
                return std::nullopt;
            }
            options.rate = *rate;
        } else if (word == QStringLiteral("--channels")) {
            const std::optional<int> channels = integer(value);
            // An optional compared with an int: nullopt != 1 holds, so a word that is not a number
            // is refused before *channels is read.
            if (channels != 1 && channels != 2) {
                error = QStringLiteral("--channels is 1 or 2");
                return std::nullopt;
            }
            options.channels = *channels;
        } else if (word == QStringLiteral("--bits")) {
            const std::optional<int> bits = integer(value);
            if (bits != 8 && bits != 16) {
                error = QStringLiteral("--bits is 8 or 16");
                return std::nullopt;
            }
            options.bits = *bits;
        } else if (word == QStringLiteral("--replace")) {
            options.replace = true;
        } else if (word == u"--split-at-tracks") {
            options.splitAtTracks = true;
        } else if (word == u"--start-on-sound" || word == u"--threshold") {
            // --start-on-sound stays on once given; --threshold sets the level alone. A bare
            // --start-on-sound keeps the default level.
            options.silence.startOnSound =
                options.silence.startOnSound || word == u"--start-on-sound";
            if (isFlag(word) && !valueGiven)
                continue;
            bool ok = false;
            const double db = value.toDouble(&ok);
            if (!ok || db > 0 || db < -120) {
                error = word + QStringLiteral(" is a level in dBFS, from -120 to 0");
                return std::nullopt;
            }
            options.silence.thresholdDb = db;
        } else if (word == u"--pre-roll" || word == u"--stop-after-silence" ||
                   word == u"--split-at-silence") {
            if (word == u"--split-at-silence")
                options.silence.splitAtSilence = true;
            if (isFlag(word) && !valueGiven)
                continue;
            bool ok = false;
            const double seconds = value.toDouble(&ok);
            const bool preRoll = word == u"--pre-roll";
            // The pre-roll may be 0; the two silence lengths must be above 0. All three are capped
            // at 3600 s.
            if (!ok || seconds < 0 || (!preRoll && seconds == 0) || seconds > 3600) {
                error = word + QStringLiteral(" needs a number of seconds") +
                        (preRoll ? QString() : QStringLiteral(" above 0"));
                return std::nullopt;
            }
            if (preRoll)
                options.silence.preRollSeconds = seconds;
            else if (word == u"--stop-after-silence")
                options.silence.stopAfterSilenceSeconds = seconds;
            else
                options.silence.splitSilenceSeconds = seconds;
        } else if (std::string* field = tagField(options, word)) {
            *field = value.toStdString();
        }
    }
    // Checked after the loop, so the order in which --duration and --until appear makes no
    // difference.
    if (options.durationSeconds && options.until) {
        error = QStringLiteral("--duration and --until exclude each other");
        return std::nullopt;
    }
    if (options.file.isEmpty()) {
        error = QStringLiteral("FILE is missing");
        return std::nullopt;
    }
    return options;
}

// Fills FILE's strftime fields from moment, in seconds since the epoch, read in local time. A name
// with no '%' or an unreadable time comes back unchanged.
QString expandFileName(const QString& file, qint64 moment) {
    if (!file.contains(u'%'))
        return file;
    const QByteArray format = QFile::encodeName(file);
    const std::time_t t = std::time_t(moment);
    std::tm local = {};
    if (!localtime_r(&t, &local))
        return file;
    std::string expanded(size_t(format.size()) + 256, '\0');
    for (;;) {
        const size_t n =
            std::strftime(expanded.data(), expanded.size(), format.constData(), &local);
        // 0 is also an empty result: give up once the room is ample.
        if (n > 0 || expanded.size() > 65536) {
            expanded.resize(n);
            break;
        }
        expanded.resize(expanded.size() * 2);
    }
    return QFile::decodeName(QByteArray::fromStdString(expanded));
}

namespace {

bool isHelp(std::string_view word) {
    return word == "--help" || word == "-h" || word == "-?";
}

// An existing FILE: replaced with --replace, or when the user at the terminal
// agrees (`agreed` is then that file); refused otherwise, with an exit status.
std::optional<int> refusedToReplace(const RecordOptions& options,
                                    std::optional<FileIdentity>& agreed) {
    // With no file at FILE, or with --replace, whatever is there now (maybe nothing) is recorded
    // as agreed. Only that exact file may be replaced at the save.
    const std::optional<FileIdentity> existing = identity(options.file);
    if (!existing || options.replace) {
        agreed = existing;
        return std::nullopt;
    }
    const QByteArray name = QFile::encodeName(options.file);
    // With no terminal on standard input there is nobody to ask, so the command refuses before
    // recording.
    if (::isatty(STDIN_FILENO) != 1) {
        std::fprintf(stderr,
                     "echotrap record: %s exists; not replaced (--replace or -y replaces it)\n",
                     name.constData());
        return Refused;
    }
    std::fprintf(stderr, "%s exists. Replace it? [y/N] ", name.constData());
    std::fflush(stderr);
    char answer[64] = "";
    // Any answer starting with y or Y agrees; end of input or anything else refuses.
    if (!std::fgets(answer, sizeof answer, stdin) || (answer[0] != 'y' && answer[0] != 'Y')) {
        std::fputs("Not replaced; nothing was recorded.\n", stderr);
        return Refused;
    }
    agreed = existing;
    return std::nullopt;
}

} // namespace

// The device's own list, name and binary of each program.
static int listPrograms() {
    // A 64 KiB reply buffer. The device is closed whatever the query returned, and only the first
    // two tab fields of each line, name and binary, are printed.
    std::vector<char> reply(1 << 16);
    mci::mciSendString("open new type waveaudio alias programs", nullptr, 0);
    const int code =
        mci::mciSendString("status programs programs", reply.data(), int(reply.size()));
    mci::mciSendString("close programs", nullptr, 0);
    if (code != 0) {
        std::fputs("echotrap record: the sound server cannot say what plays\n", stderr);
        return 1;
    }
    const QStringList lines = QString::fromUtf8(reply.data()).split(u'\n', Qt::SkipEmptyParts);
    for (const QString& line : lines)
        std::printf("%s\n", qPrintable(line.section(u'\t', 0, 1)));
    return 0;
}

int runRecordCommand(int argc, char** argv) {
    // Help and --list-programs are found before parsing, up to "--", so they work even beside
    // options that would not parse.
    for (int i = 2; i < argc && std::string_view(argv[i]) != "--"; ++i) {
        if (isHelp(argv[i])) {
            std::fputs(RecordUsage, stdout);
            // Help exits 1 when writing it to stdout failed, for example into a closed pipe.
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? Saved : Failed;
        }
        if (std::string_view(argv[i]) == "--list-programs")
            return listPrograms();
    }
    QString error;
    std::optional<RecordOptions> options = parseRecordOptions(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "echotrap record: %s\n(echotrap record --help tells more)\n",
                     qPrintable(error));
        return Refused;
    }
    // The fields are filled in once, at the start, so a recording that runs past midnight keeps
    // the start's date.
    options->file = expandFileName(options->file, QDateTime::currentSecsSinceEpoch());
    if (options->file.isEmpty()) {
        std::fputs("echotrap record: FILE is empty once its % fields are filled in\n", stderr);
        return Refused;
    }
    // Refused now rather than after an hour of recording.
    std::string reason;
    // The probe runs before anything is recorded, so an unwritable target is refused at once.
    if (mci::probeSaveTarget(QFile::encodeName(options->file).toStdString(), reason) != 0) {
        std::fprintf(stderr, "echotrap record: cannot save into %s: %s\n",
                     qPrintable(options->file), reason.c_str());
        return Refused;
    }
    std::optional<FileIdentity> agreed;
    if (const std::optional<int> status = refusedToReplace(*options, agreed))
        return *status;

    // Qt is given only the program name, so record's own options never reach Qt's argument
    // handling.
    int appArgc = 1;
    QCoreApplication app(appArgc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Echotrap"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwell"));

    Session session(*options, agreed);
    // Handlers are set up before the loop starts; failing to install them ends the command with
    // status 1 before recording.
    if (!onTerminationSignals(&session, [&session](int number) { session.onSignal(number); })) {
        std::perror("echotrap");
        return Failed;
    }

    QTimer::singleShot(0, &session, [&session] { session.begin(); });
    return QCoreApplication::exec();
}
