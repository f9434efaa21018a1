#include "recorder/RecordCommand.h"

#include "recorder/Recorder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

const char* const RecordUsage =
    "Usage: echotrap record [--duration SECONDS | --until HH:MM[:SS]] [--source monitor|input]\n"
    "                       [--rate R] [--channels 1|2] [--bits 8|16] FILE\n"
    "Records without a window into FILE, of the type its extension names (.wav, .flac,\n"
    ".ogg, .opus, .mp3; anything else is WAV).\n"
    "\n"
    "  --duration SECONDS  stop after this many seconds\n"
    "  --until HH:MM[:SS]  stop at this local time (today, or tomorrow if it has passed)\n"
    "  --source monitor    what this computer plays (the default output's monitor; default)\n"
    "  --source input      the default input (a microphone, a line-in)\n"
    "  --rate R            6000, 8000, 11025, 22050, 44100 (default) or 48000 Hz\n"
    "  --channels 1|2      mono or stereo (default 2)\n"
    "  --bits 8|16         8 or 16 bits per sample (default 16)\n"
    "\n"
    "Without --duration or --until it records until Ctrl-C or SIGTERM, which stop it and\n"
    "save what was recorded; a second Ctrl-C within 2 seconds discards it instead.\n"
    "Exits 0 when FILE is saved; otherwise says why on standard error and exits 1, leaving\n"
    "no file (a take that could not be saved is offered at Echotrap's next start).\n"
    "\n"
    "Examples:\n"
    "  echotrap record --duration 3600 radio.flac\n"
    "  cron, Sundays at 20:00 (crontab -e):\n"
    "    0 20 * * 0 echotrap record --duration 7200 \"$HOME/Music/radio-$(date +\\%F).flac\"\n"
    "  a systemd user timer: man echotrap shows radio.service and radio.timer.\n";

namespace {

constexpr int Rates[] = {6000, 8000, 11025, 22050, 44100, 48000};
constexpr int DiscardWindowMs = 2000;

std::optional<int> integer(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

int signalPipe[2] = {-1, -1};

void onSignal(int number) {
    const char byte = char(number);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[0], &byte, 1);
}

QString megabytes(int64_t bytes) {
    return QString::number(double(bytes) / 1e6, 'f', 1) + QStringLiteral(" MB");
}

QString elapsed(int64_t ms) {
    const int64_t s = ms / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString level(double peak) {
    if (peak < 0.001)
        return QStringLiteral("level  -- dB");
    return QStringLiteral("level %1 dB").arg(std::lround(20 * std::log10(peak)), 3);
}

// A report's text on one line.
QString oneLine(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

class Session : public QObject {
public:
    Session(const RecordOptions& options, QObject* parent = nullptr)
        : QObject(parent), m_options(options), m_terminal(::isatty(STDERR_FILENO) == 1),
          m_recorder(parts(), settings(options)) {
        connect(&m_recorder, &Recorder::reported, this, &Session::onReport);
        // The progress line once a second; the device tells of its own changes, so
        // with nobody to read the line nothing needs to wake.
        m_tick.setInterval(1000);
        connect(&m_tick, &QTimer::timeout, this, &Session::onTick);
    }

    void begin() {
        if (!m_recorder.start()) {
            QCoreApplication::exit(1);
            return;
        }
        if (m_terminal)
            m_tick.start();
        if (const std::optional<qint64> ms = stopAfterMs()) {
            m_stopTimer.setSingleShot(true);
            m_stopTimer.setTimerType(Qt::PreciseTimer);
            connect(&m_stopTimer, &QTimer::timeout, this, &Session::finish);
            m_stopTimer.start(int(std::min<qint64>(*ms, INT32_MAX)));
        }
    }

    void onSignal(int number) {
        if (m_finishing)
            return;
        if (number != SIGINT) {
            finish();
            return;
        }
        if (m_discardWindow.isActive()) {
            m_discardWindow.stop();
            line();
            std::fputs("echotrap: discarded; nothing was saved.\n", stderr);
            m_recorder.discard();
            QCoreApplication::exit(130);
            return;
        }
        if (!m_recorder.cycle().recording())
            return;
        m_recorder.stop();
        line();
        std::fputs("Stopped. Saving in 2 seconds; press Ctrl-C again to discard the "
                   "recording instead.\n",
                   stderr);
        m_discardWindow.setSingleShot(true);
        connect(&m_discardWindow, &QTimer::timeout, this, &Session::finish, Qt::UniqueConnection);
        m_discardWindow.start(DiscardWindowMs);
    }

private:
    static TakeSettings settings(const RecordOptions& options) {
        TakeSettings s;
        s.rate = options.rate;
        s.channels = options.channels;
        s.bits = options.bits;
        s.recordDefaultInput = options.recordDefaultInput;
        s.automaticSave = false;
        // Nothing here needs input sooner: the server hands it over once a second,
        // and the stop collects what it holds.
        s.fragmentMs = QuietFragmentMs;
        s.likelyFile = options.file;
        return s;
    }

    Recorder::Parts parts() {
        Recorder::Parts p;
        p.waitForSave = [this](const std::function<bool()>& finished,
                               const std::function<double()>& progress) {
            // Looks often, so a file that is ready at once is not waited for.
            for (int turn = 0; !finished(); ++turn) {
                if (m_terminal && turn % 100 == 0)
                    std::fprintf(stderr, "\r\033[KSaving %s  %3d%%", qPrintable(m_options.file),
                                 int(progress() * 100));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            line();
        };
        return p;
    }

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
        if (m_terminal && m_progressShown) {
            std::fputs("\n", stderr);
            m_progressShown = false;
        }
    }

    void onTick() {
        m_recorder.tick();
        if (!m_terminal || !m_recorder.cycle().recording())
            return;
        const Recorder::Status s = m_recorder.status();
        std::fprintf(stderr, "\r\033[KRecording %s  %s  %s  %s",
                     qPrintable(elapsed(s.milliseconds)), qPrintable(megabytes(s.bytes)),
                     qPrintable(level(std::max(s.left, s.right))), qPrintable(s.source));
        m_progressShown = true;
    }

    void onReport(const Recorder::Report& report) {
        switch (report.event) {
        case Recorder::Event::StartFailed:
            line();
            std::fprintf(stderr, "echotrap: %s\n", qPrintable(oneLine(report.text)));
            QCoreApplication::exit(1);
            break;
        case Recorder::Event::StoppedOnItsOwn:
            line();
            std::fprintf(stderr, "echotrap: recording stopped early: %s\n",
                         qPrintable(oneLine(report.text)));
            m_stoppedEarly = true;
            finish();
            break;
        case Recorder::Event::Started:
            if (m_terminal)
                std::fprintf(stderr, "Recording %s into %s\n", qPrintable(report.text),
                             qPrintable(m_options.file));
            break;
        default:
            break;
        }
    }

    void finish() {
        if (m_finishing)
            return;
        m_finishing = true;
        m_tick.stop();
        m_stopTimer.stop();
        m_discardWindow.stop();
        m_recorder.stop();
        line();
        if (m_recorder.takeEmpty()) {
            std::fputs("echotrap: nothing was recorded; no file was written.\n", stderr);
            m_recorder.discard();
            QCoreApplication::exit(1);
            return;
        }
        if (!m_recorder.saveAs(m_options.file)) {
            std::fprintf(stderr,
                         "echotrap: cannot save %s: the recording is kept and offered at "
                         "Echotrap's next start.\n",
                         qPrintable(m_options.file));
            m_recorder.keepForRecovery();
            QCoreApplication::exit(1);
            return;
        }
        if (m_terminal)
            std::fprintf(stderr, "Saved %s\n", qPrintable(m_options.file));
        QCoreApplication::exit(m_stoppedEarly ? 1 : 0);
    }

    RecordOptions m_options;
    bool m_terminal;
    Recorder m_recorder;
    QTimer m_tick;
    QTimer m_stopTimer;
    QTimer m_discardWindow;
    bool m_progressShown = false;
    bool m_finishing = false;
    bool m_stoppedEarly = false;
};

} // namespace

std::optional<RecordOptions> parseRecordOptions(int argc, char** argv, QString& error) {
    RecordOptions options;
    QStringList words;
    for (int i = 2; i < argc; ++i)
        words << QString::fromLocal8Bit(argv[i]);
    for (qsizetype i = 0; i < words.size(); ++i) {
        QString word = words[i];
        QString value;
        const bool option = word.startsWith(QStringLiteral("--"));
        if (option && word.contains(u'=')) {
            value = word.section(u'=', 1);
            word = word.section(u'=', 0, 0);
        } else if (option && word != QStringLiteral("--")) {
            if (i + 1 >= words.size()) {
                error = word + QStringLiteral(" needs a value");
                return std::nullopt;
            }
            value = words[++i];
        }
        if (word == QStringLiteral("--duration")) {
            bool ok = false;
            const double seconds = value.toDouble(&ok);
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
            if (value != QStringLiteral("monitor") && value != QStringLiteral("input")) {
                error = QStringLiteral("--source is monitor or input");
                return std::nullopt;
            }
            options.recordDefaultInput = value == QStringLiteral("input");
        } else if (word == QStringLiteral("--rate")) {
            const std::optional<int> rate = integer(value);
            if (!rate || std::find(std::begin(Rates), std::end(Rates), *rate) == std::end(Rates)) {
                error = QStringLiteral("--rate is one of 6000, 8000, 11025, 22050, 44100, 48000");
                return std::nullopt;
            }
            options.rate = *rate;
        } else if (word == QStringLiteral("--channels")) {
            const std::optional<int> channels = integer(value);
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
        } else if (option && word != QStringLiteral("--")) {
            error = QStringLiteral("unknown option ") + word;
            return std::nullopt;
        } else {
            if (word == QStringLiteral("--")) {
                if (++i >= words.size())
                    break;
                word = words[i];
            }
            if (!options.file.isEmpty()) {
                error = QStringLiteral("one FILE only");
                return std::nullopt;
            }
            options.file = word;
        }
    }
    if (options.durationSeconds && options.until) {
        error = QStringLiteral("--duration and --until exclude each other");
        return std::nullopt;
    }
    if (options.file.isEmpty()) {
        error = QStringLiteral("FILE is missing");
        return std::nullopt;
    }
    const QFileInfo file(options.file);
    const QFileInfo folder(file.absolutePath());
    if (file.isDir()) {
        error = options.file + QStringLiteral(" is a folder");
        return std::nullopt;
    }
    if (!folder.isDir()) {
        error = QStringLiteral("no folder ") + QDir::toNativeSeparators(folder.filePath());
        return std::nullopt;
    }
    if (!folder.isWritable()) {
        error = QStringLiteral("cannot write into ") + QDir::toNativeSeparators(folder.filePath());
        return std::nullopt;
    }
    return options;
}

int runRecordCommand(int argc, char** argv) {
    for (int i = 2; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help") {
            std::fputs(RecordUsage, stdout);
            return 0;
        }
    }
    QString error;
    const std::optional<RecordOptions> options = parseRecordOptions(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "echotrap record: %s\n(echotrap record --help tells more)\n",
                     qPrintable(error));
        return 2;
    }
    int appArgc = 1;
    QCoreApplication app(appArgc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Echotrap"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwell"));

    Session session(*options);
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        std::perror("echotrap");
        return 1;
    }
    QSocketNotifier notifier(signalPipe[1], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &session, [&session] {
        char byte = 0;
        if (::read(signalPipe[1], &byte, 1) == 1)
            session.onSignal(byte);
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &action, nullptr);

    QTimer::singleShot(0, &session, [&session] { session.begin(); });
    return QCoreApplication::exec();
}
