/*
 * Records takes from a capture device driven by text commands through a replaceable `device`
 * function, with `watch`, `clock` and `waitForSave` hooks that the constructor fills with defaults
 * when left empty. A take runs start, then tick or stop, then a save: start opens and configures
 * the device and begins the cycle; tick ends the take when the device stopped on its own or a
 * programmed stop falls due; saveAs and saveInBackground both end in saveEnded, which settles the
 * take's NameClaim and may cut the saved file with cutSavedTake. A NameClaim reserves a name by
 * creating an empty file exclusively and deletes it on release only while it is still that same
 * empty file. A second set of methods drives the window's device through modWave calls run inside
 * engine, which turns their failures into DeviceFailed reports. Takes left by an ended program are
 * offered with names and texts built here.
 */
#include "recorder/Recorder.h"

#include "app/Clock.h"
#include "app/DateTimeText.h"
#include "app/Dialogs.h"
#include "app/SaveTypes.h"
#include "platform/mci/Mci.h"
#include "platform/mci/SoundSplit.h"
#include "platform/mci/WaveFile.h"
#include "recorder/TrackFollower.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopedValueRollback>
#include <QTime>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

// Replies are read into a buffer of this many bytes; ask then keeps only the text before the first
// NUL.
constexpr int ReplyCapacity = 256;

// Only the text up to the first NUL is decoded, as UTF-8.
QString fromReply(const std::string& reply) {
    return QString::fromUtf8(reply.c_str());
}

// A take's times are whole seconds: they name its file, and its programmed stop
// falls due on the first moment after the second it stopped in.
QDateTime wholeSeconds(const QDateTime& moment) {
    // Date and zone stay; only the milliseconds go, e.g. 21:14:05.730 becomes 21:14:05.000.
    return moment.addMSecs(-(moment.time().msec()));
}

// `name` with _N before its extension, in the same folder, written the same way.
QString numbered(const QString& name, int n) {
    // n of 0 or 1 gives the name unchanged, so the first try in NameClaim::take is the name asked
    // for.
    if (n < 2)
        return name;
    // Example: "/rec/a.wav" with n 3 keeps the folder part "/rec/", then "a" + "_3" + ".wav";
    // "x.tar.gz" gives "x.tar_2.gz", and "notes" with no suffix gives "notes_2".
    const QFileInfo info(name);
    const QString file = info.fileName();
    return name.left(name.size() - file.size()) + info.completeBaseName() + u'_' +
           QString::number(n) + (info.suffix().isEmpty() ? QString() : u'.' + info.suffix());
}

bool taken(const QString& name) {
    // A dangling symbolic link does not exist for QFileInfo::exists but still holds the name, so
    // it counts as taken.
    return QFileInfo::exists(name) || QFileInfo(name).isSymLink();
}

} // namespace

// Two takes can share their times (an autumn night's hour comes twice, two
// windows stop in the same second): the later one never replaces the earlier
// one's file.
NameClaim NameClaim::take(const QString& wanted) {
    NameClaim claim;
    claim.m_name = wanted;
    // Tries the wanted name, then _2, _3 and so on; only EEXIST moves on, any other open error
    // stops the search with the claim not held but named after the last try.
    for (int n = 1; n < 100000; ++n) {
        claim.m_name = numbered(wanted, n);
        // O_CREAT with O_EXCL creates the file only if nothing, not even a link, has the name, so
        // two takes can never get the same name; the empty file stays on disk as the reservation.
        const int fd = ::open(QFile::encodeName(claim.m_name).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        struct stat info = {};
        // Device and inode identify this very file for release; if fstat fails the claim is not
        // held and its empty file is never removed by it.
        claim.m_held = ::fstat(fd, &info) == 0;
        claim.m_device = info.st_dev;
        claim.m_inode = info.st_ino;
        ::close(fd);
        break;
    }
    return claim;
}

// The moved-from claim is no longer held, so only one object can ever release the reserved file.
NameClaim::NameClaim(NameClaim&& other) noexcept
    : m_name(std::move(other.m_name)), m_held(std::exchange(other.m_held, false)),
      m_device(other.m_device), m_inode(other.m_inode) {}

NameClaim& NameClaim::operator=(NameClaim&& other) noexcept {
    if (this != &other) {
        // A file this claim still held is released first, so its empty placeholder does not stay
        // behind.
        release();
        m_name = std::move(other.m_name);
        m_held = std::exchange(other.m_held, false);
        m_device = other.m_device;
        m_inode = other.m_inode;
    }
    return *this;
}

void NameClaim::release() {
    // The exchange makes release act once; later calls, and calls on unheld claims, return at
    // once.
    if (!std::exchange(m_held, false))
        return;
    const QByteArray local = QFile::encodeName(m_name);
    struct stat info = {};
    // lstat does not follow a link put at the name; the file is unlinked only if it is the same
    // device and inode and still 0 bytes, so a save that wrote into it, or another file now at the
    // name, is left alone.
    if (::lstat(local.constData(), &info) == 0 && info.st_dev == m_device &&
        info.st_ino == m_inode && info.st_size == 0)
        ::unlink(local.constData());
}

Recorder::Recorder(Parts parts, TakeSettings settings, QObject* parent)
    : QObject(parent), m_parts(std::move(parts)), m_settings(std::move(settings)) {
    // Each hook left empty gets a default; the default save wait polls the finished test every 2
    // ms and ignores the progress function.
    if (!m_parts.device)
        m_parts.device = [](std::string_view command, char* reply, int capacity) {
            return mci::mciSendString(command, reply, capacity);
        };
    if (!m_parts.watch)
        m_parts.watch = [](std::string_view alias, std::function<void()> changed) {
            mci::mciNotify(alias, std::move(changed));
        };
    if (!m_parts.clock)
        m_parts.clock = [] { return now(); };
    if (!m_parts.waitForSave)
        m_parts.waitForSave = [](const std::function<bool()>& finished,
                                 const std::function<double()>&) {
            while (!finished())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
}

Recorder::~Recorder() {
    // A background save worker calls send on this object, so it is joined before anything else is
    // torn down.
    finishSaving();
    // The device outlives a window's recorder: it must not call back into it.
    m_parts.watch("capture", {});
    // The capture alias is closed only if start opened it.
    if (m_open)
        send("close capture");
}

template <typename F> auto Recorder::engine(F&& procedure) {
    // The procedure runs while a RunBy holding this recorder's device function and a DeviceFailed
    // reporter is in scope; its result, if it has one, is returned.
    const modWave::RunBy runBy(m_parts.device,
                               [this](const QString& text) { report(Event::DeviceFailed, text); });
    return std::forward<F>(procedure)();
}

void Recorder::watchDevice() {
    // Both flags are cleared before the callback is registered, so a stale change cannot count
    // against the new watch.
    m_deviceChanged = false;
    m_deviceStopped = false;
    // The callback sets the flag deviceStopped reads and queues deviceChanged, so tick runs on the
    // recorder's own thread, whatever thread the device calls from.
    m_parts.watch("capture", [this] {
        m_deviceChanged = true;
        QMetaObject::invokeMethod(this, &Recorder::deviceChanged, Qt::QueuedConnection);
    });
}

int Recorder::send(std::string_view command) {
    return m_parts.device(command, nullptr, 0);
}

int Recorder::ask(std::string_view command, std::string& reply) {
    // The buffer is zero-filled first so a reply is always NUL-terminated, then cut at the first
    // NUL; on an error the reply is usually empty.
    reply.assign(ReplyCapacity, '\0');
    const int code = m_parts.device(command, reply.data(), ReplyCapacity);
    reply.resize(std::char_traits<char>::length(reply.c_str()));
    return code;
}

int64_t Recorder::number(std::string_view command) {
    std::string reply;
    int64_t value = 0;
    // On a failed ask, or a reply that does not start with digits, from_chars leaves value at 0,
    // so callers read 0 as well for "no length".
    if (ask(command, reply) == 0)
        std::from_chars(reply.data(), reply.data() + reply.size(), value);
    return value;
}

void Recorder::report(Event event, const QString& text, const QString& fileName) {
    emit reported(Report{event, text, fileName});
}

qint64 Recorder::steadyMs() const {
    // Read from the injected clock, so the signal watches can be timed by a test clock.
    return m_parts.clock().toMSecsSinceEpoch();
}

bool Recorder::unsavedTake() const {
    // A take is unsaved while recording, or once stopped while it holds a take that is neither
    // saved nor empty.
    return m_cycle.recording() || (m_cycle.holdsTake() && !m_saved && !m_empty);
}

bool Recorder::configure() {
    // Bytes per frame: 2 channels × 16 bits / 8 = 4, so at 44100 samples per second bytespersec is
    // 176400; the product is widened to 64 bits before multiplying.
    const int alignment = m_settings.channels * m_settings.bits / 8;
    const std::string format = "set capture alignment " + std::to_string(alignment) +
                               " bitspersample " + std::to_string(m_settings.bits) +
                               " samplespersec " + std::to_string(m_settings.rate) + " channels " +
                               std::to_string(m_settings.channels) + " bytespersec " +
                               std::to_string(int64_t(alignment) * m_settings.rate);
    const std::string input = modWave::CaptureInputCommand(m_settings);
    const std::string latency = "set capture latency " + std::to_string(m_settings.fragmentMs);
    // Sent in this order; the first command that fails reports StartFailed with the device's error
    // text, and the later ones are not sent.
    for (const std::string_view command :
         {std::string_view("seek capture to start"), std::string_view(format),
          std::string_view(input), std::string_view(latency)}) {
        if (const int code = send(command)) {
            report(Event::StartFailed, QStringLiteral("Recording not possible.\r\n") +
                                           QString::fromStdString(mci::mciGetErrorString(code)));
            return false;
        }
    }
    return true;
}

bool Recorder::start() {
    if (!m_cycle.readyToRecord())
        return false;
    // A capture left from an earlier take is closed so the new one starts on a freshly opened,
    // empty device.
    if (m_open)
        send("close capture");
    m_open = send("open new type waveaudio alias capture") == 0;
    if (!m_open) {
        report(Event::StartFailed, QStringLiteral("Recording not possible.\r\n") +
                                       QStringLiteral("The recording device cannot be opened."));
        return false;
    }
    // When configuring fails the device stays open, and m_open keeps saying so for the next start
    // or the destructor.
    if (!configure())
        return false;
    // Best effort: a take whose target the device cannot note is offered in the
    // current folder if it is left.
    if (!m_target.isEmpty())
        send("set capture target \"" + QFile::encodeName(m_target).toStdString() + '"');
    watchDevice();
    // UniqueConnection keeps repeated starts from connecting tick several times to the same
    // signal.
    connect(this, &Recorder::deviceChanged, this, &Recorder::tick, Qt::UniqueConnection);
    // The encode target is named before recording begins.
    encodeDuringTake();
    // A failed record asks the device why; with no answer a generic text is shown instead.
    if (send("record capture") != 0) {
        std::string fault;
        ask("status capture fault", fault);
        report(Event::StartFailed,
               fault.empty() ? QStringLiteral("Recording not possible, please restart your "
                                              "computer...")
                             : QStringLiteral("Recording not possible.\r\n") + fromReply(fault));
        return false;
    }
    // Start time noted in whole seconds, the earlier stop time cleared, then beginTake resets the
    // per-take state.
    noteStart();
    m_stoppedAt = {};
    beginTake();
    // Not the window's device: this take's own tells its length.
    followTracks([this] {
        send("set capture time format ms");
        return number("status capture length");
    });
    std::string source;
    ask("status capture input name", source);
    report(Event::Started, fromReply(source));
    return true;
}

bool Recorder::cuts() const {
    // A saved take is cut when any silence rule is set or track splitting is on.
    return m_settings.silence.any() || m_settings.splitAtTracks;
}

const std::vector<TrackChange>* Recorder::trackChanges() const {
    // Null when splitting at tracks is off or the watch could not start.
    return m_tracks ? &m_tracks->changes() : nullptr;
}

void Recorder::followTracks(std::function<int64_t()> takeMs) {
    // The previous take's watch is always dropped first, so changes never carry over between
    // takes.
    m_tracks.reset();
    if (!m_settings.splitAtTracks)
        return;
    m_tracks = std::make_unique<TrackWatch>(std::move(takeMs));
    // Without a session bus the take is saved whole, as without the option.
    if (!m_tracks->start())
        m_tracks.reset();
}

// Track watch, device and cycle stop in that order; the stop time is then noted in whole seconds,
// and a take of zero milliseconds is marked empty so unsavedTake treats it as nothing to lose.
void Recorder::endTake() {
    if (m_tracks)
        m_tracks->stop();
    send("stop capture");
    m_cycle.stop();
    m_stoppedAt = wholeSeconds(m_parts.clock());
    // Lengths are read in milliseconds here, so the format is set before each length query.
    send("set capture time format ms");
    m_empty = number("status capture length") == 0;
}

void Recorder::stop() {
    // Only a running take is ended; calls at any other time do nothing.
    if (!m_cycle.recording())
        return;
    endTake();
}

void Recorder::tick() {
    // Checked on every device change and whenever tick is otherwise called; deviceStopped asks the
    // device only after a change was signalled.
    if (m_cycle.recording() && deviceStopped()) {
        std::string fault;
        ask("status capture fault", fault);
        send("set capture time format ms");
        // A device that stopped before anything arrived never recorded: the start
        // failed, and there is no take to keep.
        if (number("status capture length") == 0) {
            m_cycle.startFailed();
            report(Event::StartFailed,
                   fault.empty()
                       ? QStringLiteral("Recording did not start.")
                       : QStringLiteral("Recording not possible.\r\n") + fromReply(fault));
        } else {
            endTake();
            report(Event::StoppedOnItsOwn, fromReply(fault));
        }
    }
    // Runs after the own-stop check, so a take the device ended can still be saved by its
    // programmed stop in the same tick.
    if (programmedStopDue())
        programmedStop();
}

void Recorder::programmedStop() {
    // Finished before anything is saved or reported, so no later tick repeats it.
    m_cycle.timedStop();
    if (!m_settings.automaticSave) {
        report(Event::Reminder, QStringLiteral("Recording is ready\r\nDon't forget to save "
                                               "recording..."));
        return;
    }
    // A take already saved is not saved again under the automatic name.
    if (m_saved)
        return;
    const QString name = automaticSaveName(m_startedAt, m_stoppedAt, m_settings.automaticSaveType);
    // The name is claimed once per take; a failed save releases it (settleClaim) and the next
    // programmed stop claims afresh, possibly with a number.
    if (!m_claimed) {
        m_claim = NameClaim::take(
            (m_settings.folder.isEmpty() ? QDir::current() : QDir(m_settings.folder))
                .filePath(name));
        m_claimed = true;
    }
    if (m_parts.saveInBackground)
        saveInBackground(m_claim.name());
    else
        saveAs(m_claim.name());
}

void Recorder::settleClaim(const QString& fileName, bool saved) {
    // Only the claimed automatic name is settled; saves under other names leave the claim alone.
    if (!m_claimed || fileName != m_claim.name())
        return;
    if (saved) {
        m_claim.keep();
    } else {
        // On failure the empty placeholder is deleted and the claim forgotten.
        m_claim.release();
        m_claimed = false;
    }
}

void Recorder::releaseClaim() {
    m_claim.release();
    m_claimed = false;
}

void Recorder::saveInBackground(const QString& fileName) {
    // The command is built on this thread; the worker only sends it.
    const std::string command = saveCommand(fileName);
    m_background = std::make_unique<BackgroundSave>();
    m_background->fileName = fileName;
    // The BackgroundSave is owned by m_background; the worker writes its code before queuing
    // finishSaving, and finishSaving joins before reading it.
    m_background->worker = std::jthread([this, command, save = m_background.get()] {
        // The encoding of a long take yields to the window and to the recordings.
        ::setpriority(PRIO_PROCESS, pid_t(::gettid()), ::getpriority(PRIO_PROCESS, 0) + 10);
        save->code = send(command);
        QMetaObject::invokeMethod(this, &Recorder::finishSaving, Qt::QueuedConnection);
    });
}

bool Recorder::saving() const {
    // True from the start of a background save until finishSaving has reported it.
    return m_background && !m_background->reported;
}

void Recorder::finishSaving() {
    if (!saving())
        return;
    // Joining waits for the worker to finish, so code is complete; marking it reported first makes
    // a second call, from the queue or the destructor, return at once.
    m_background->worker.join();
    m_background->reported = true;
    saveEnded(m_background->code, m_background->fileName);
}

std::string Recorder::saveCommand(const QString& fileName) {
    // The device's save takes the rest of the line; quotes keep blanks at the ends.
    return "save capture \"" + QFile::encodeName(fileName).toStdString() + '"';
}

bool Recorder::saveEnded(int code, const QString& fileName) {
    // The claim is settled before anything else, so a failed save frees its placeholder even
    // though a report follows.
    settleClaim(fileName, code == 0);
    if (code != 0) {
        std::string fault;
        ask("status capture save fault", fault);
        // The device's own save fault is preferred, decoded as local 8-bit; without one the
        // generic error text of the code is used.
        m_saveFault = fault.empty() ? QString::fromStdString(mci::mciGetErrorString(code))
                                    : QString::fromLocal8Bit(fault.c_str());
        report(Event::SaveFailed,
               QStringLiteral("Saving file failed, file name was: ") + fileName +
                   QStringLiteral("\r\n") + m_saveFault,
               fileName);
        return false;
    }
    // A save made while still recording does not hold what comes after, so the take is marked
    // saved only once stopped.
    if (!m_cycle.recording())
        m_saved = true;
    m_cutFault.clear();
    const QStringList files =
        cuts() ? cutSavedTake(fileName, m_settings.silence, trackChanges(), m_cutFault)
               : QStringList{fileName};
    // The first file names the take; the others go with the report's text.
    QString text = m_cutFault.isEmpty()
                       ? QString()
                       : QStringLiteral("The recording is kept whole: ") + m_cutFault;
    // Example: pieces a_1.wav, a_2.wav, a_3.wav report a_1.wav as the file and "a_2.wav\na_3.wav"
    // as the text.
    if (files.size() > 1)
        text = files.mid(1).join(u'\n');
    m_savedFiles = files;
    report(Event::Saved, text, files.front());
    return true;
}

QStringList cutSavedTake(const QString& file, const SilenceRules& rules,
                         const std::vector<TrackChange>* tracks, QString& error) {
    const std::filesystem::path wanted = QFile::encodeName(file).toStdString();
    mci::SoundLevels levels;
    std::string fault;
    // Unreadable levels leave the take as one file, with the reason in error.
    if (!mci::readSoundLevels(wanted, levels, fault)) {
        error = QString::fromStdString(fault);
        return {file};
    }
    struct Piece {
        mci::Stretch stretch;
        QString file;
        mci::SoundTags tags;
    };
    std::vector<Piece> pieces;
    if (tracks) {
        // Track pieces carry their own names and tags, dated with today's ISO date.
        for (TrackPiece& piece : trackPieces(levels, *tracks, file, rules.thresholdDb, {},
                                             QDate::currentDate().toString(Qt::ISODate)))
            pieces.push_back({piece.stretch, piece.file, std::move(piece.tags)});
    } else {
        // Silence rules give stretches; with splitAtSilence each gets a numbered name, otherwise
        // each asks for the file's own name and NameClaim numbers any later ones.
        const std::vector<mci::Stretch> kept =
            keptStretches(levels.peaks, levels.blockFrames, levels.totalFrames, levels.rate, rules);
        for (size_t k = 0; k < kept.size(); ++k)
            pieces.push_back({kept[k],
                              rules.splitAtSilence
                                  ? QFile::decodeName(QByteArray::fromStdString(
                                        mci::numberedName(wanted, int(k + 1)).string()))
                                  : file,
                              {}});
    }
    // No sound came, or nothing is to be cut: nothing is thrown away on a guess.
    if (pieces.empty() ||
        (pieces.size() == 1 && pieces[0].file == file && pieces[0].stretch.begin == 0 &&
         pieces[0].stretch.end == levels.totalFrames))
        return {file};
    // The whole steps aside, so that a piece may take its name.
    const QFileInfo info(file);
    // Example: /rec/a.wav becomes /rec/.a.wav.whole in the same folder, which frees /rec/a.wav for
    // the first piece.
    const std::filesystem::path whole =
        QFile::encodeName(info.dir().filePath(QStringLiteral(".%1.whole").arg(info.fileName())))
            .toStdString();
    std::error_code failed;
    std::filesystem::rename(wanted, whole, failed);
    // If the rename fails the take stays whole under its name.
    if (failed) {
        error = QString::fromStdString(failed.message());
        return {file};
    }
    // Each piece claims its name before any writing, so two pieces, or a piece and an existing
    // file, never share one.
    std::vector<NameClaim> claims;
    std::vector<mci::Stretch> stretches;
    for (const Piece& piece : pieces) {
        claims.push_back(NameClaim::take(piece.file));
        stretches.push_back(piece.stretch);
    }
    std::vector<std::filesystem::path> written;
    fault = mci::writeSoundStretches(
        whole, stretches,
        [&](size_t k) {
            return std::filesystem::path(QFile::encodeName(claims[k].name()).toStdString());
        },
        written);
    // Every written piece's claim is kept, even when a later piece failed.
    for (size_t k = 0; k < written.size(); ++k)
        claims[k].keep();
    if (!fault.empty()) {
        // The whole goes back; the pieces written stay beside it.
        error = QString::fromStdString(fault);
        // The whole takes its name back; the result of this rename is not checked.
        std::filesystem::rename(whole, wanted, failed);
        return {file};
    }
    QStringList files;
    // Tags are written per piece; if several fail, error holds only the last failure.
    for (size_t k = 0; k < written.size(); ++k) {
        files << QFile::decodeName(QByteArray::fromStdString(written[k].string()));
        std::string reason;
        if (!pieces[k].tags.empty() &&
            !mci::writeSoundTags(written[k].string(), pieces[k].tags, reason))
            error = QStringLiteral("%1 is saved without its tags: %2")
                        .arg(files.back(), QString::fromStdString(reason));
    }
    // The whole is removed only once every piece is written; a failure to remove it is ignored.
    std::filesystem::remove(whole, failed);
    return files;
}

bool Recorder::saveAs(const QString& fileName) {
    const std::string command = saveCommand(fileName);
    // code starts as CannotSaveFile and is read only after the worker's scope ends, which joins
    // it.
    std::atomic<bool> finished{false};
    int code = mci::CannotSaveFile;
    {
        std::jthread worker([&] {
            code = send(command);
            finished = true;
        });
        // The wait hook blocks this thread until the worker sets finished; it is given the
        // device's save progress as well.
        m_parts.waitForSave([&] { return finished.load(); }, [] { return mci::saveProgress(); });
    }
    return saveEnded(code, fileName);
}

void Recorder::discard() {
    // Closing the device drops the take; the cycle, flags and any claimed automatic name are reset
    // with it.
    if (m_open) {
        send("close capture");
        m_open = false;
    }
    m_cycle.reset();
    m_saved = false;
    m_empty = false;
    releaseClaim();
}

void Recorder::keepForRecovery() {
    // The device is told to keep the take only when losing it would lose unsaved sound.
    if (unsavedTake())
        send("set capture keep on");
}

Recorder::Status Recorder::status() {
    // watchSignal also feeds the signal watches while recording.
    const modWave::CaptureSignal signal = watchSignal();
    Status status;
    status.left = signal.left;
    status.right = signal.right;
    status.dropouts = signal.dropouts;
    status.bytes = signal.lengthBytes;
    send("set capture time format ms");
    status.milliseconds = number("status capture length");
    std::string source;
    ask("status capture input name", source);
    status.source = fromReply(source);
    // SignalChanged is reported once per change: the values reported are stored, so equal values
    // on later polls stay silent.
    if (m_cycle.recording() &&
        (m_signal.notice() != m_signalReported || microphoneSilent() != m_microphoneReported)) {
        m_signalReported = m_signal.notice();
        m_microphoneReported = microphoneSilent();
        report(Event::SignalChanged);
    }
    return status;
}

void Recorder::openDevice() {
    // The window's device is opened through modWave; watchDevice then resets the stop flags and
    // sets the change callback.
    engine([] { modWave::OpenCaptureDevice(); });
    watchDevice();
}

void Recorder::configureDevice() {
    engine([this] { modWave::ConfigureCaptureFormat(m_settings); });
}

bool Recorder::record() {
    // The encode target is named before capture starts.
    encodeDuringTake();
    return engine([] { return modWave::StartCapture(); });
}

// The device encodes the take into the type and folder of the file it will likely
// be saved as; a save into another type writes from the recording as ever.
void Recorder::encodeDuringTake() {
    // Without a likely file, the automatic name is guessed with now as both start and stop; with
    // no folder it stays a bare name; with neither, no encode command is sent.
    QString like = m_settings.likelyFile;
    if (like.isEmpty() && m_settings.automaticSave) {
        const QDateTime now = m_parts.clock();
        const QString name = automaticSaveName(now, now, m_settings.automaticSaveType);
        like = m_settings.folder.isEmpty() ? name : QDir(m_settings.folder).filePath(name);
    }
    if (!like.isEmpty())
        send("encode capture \"" + QFile::encodeName(like).toStdString() + '"');
}

void Recorder::noteStart() {
    m_startedAt = wholeSeconds(m_parts.clock());
}

void Recorder::beginTake() {
    // A claim left from the previous take is released before the new one starts.
    releaseClaim();
    m_cycle.start();
    m_saved = false;
    m_empty = false;
    m_deviceStopped = false;
    m_lengthSeen = 0;
    // Both signal watches begin at the same clock reading, and nothing counts as reported yet.
    m_signal.begin(steadyMs());
    m_microphoneSignal = {};
    m_microphoneSignal.begin(steadyMs());
    m_microphoneReported = false;
    m_signalReported = SignalWatch::Notice::None;
    followTracks([this] { return int64_t(heldLength()); });
}

void Recorder::stopDevice() {
    engine([] { modWave::StopCapture(); });
}

void Recorder::endRecording() {
    // Unlike endTake, no stop is sent to the device; only the track watch, the cycle and the stop
    // flag change.
    if (m_tracks)
        m_tracks->stop();
    m_cycle.stop();
    m_deviceStopped = false;
}

void Recorder::finishTake() {
    if (m_tracks)
        m_tracks->stop();
    // The timed variant of endRecording: the cycle records a programmed stop.
    m_cycle.timedStop();
    m_deviceStopped = false;
}

int32_t Recorder::heldLength() {
    return engine([] { return modWave::CapturePosition(); });
}

void Recorder::noteStop() {
    m_stoppedAt = wholeSeconds(m_parts.clock());
}

void Recorder::resetCycle() {
    m_cycle.reset();
    m_deviceStopped = false;
}

void Recorder::startFailed() {
    m_cycle.startFailed();
    m_deviceStopped = false;
}

void Recorder::play(int32_t fromMs) {
    engine([fromMs] { modWave::PlayCaptureFrom(fromMs); });
    m_cycle.play();
    m_deviceStopped = false;
}

bool Recorder::playbackEnded() {
    m_deviceStopped = false;
    return m_cycle.playbackEnded();
}

bool Recorder::deviceStopped() {
    // The device is asked only when a change was signalled since the last ask; otherwise the
    // stored answer is returned. The exchange clears the flag, so a change arriving during the ask
    // sets it again for next time.
    if (m_deviceChanged.exchange(false)) {
        std::string mode;
        m_deviceStopped = ask("status capture mode", mode) == 0 && mode == "stopped";
    }
    return m_deviceStopped;
}

Recorder::OwnStop Recorder::stoppedOnItsOwn() {
    // None while not recording or while the device still runs; a zero held length means the take
    // never began.
    if (!m_cycle.recording() || !deviceStopped())
        return OwnStop::None;
    return heldLength() == 0 ? OwnStop::NeverStarted : OwnStop::Stopped;
}

QString Recorder::whyItStopped(OwnStop stop) {
    if (stop == OwnStop::NeverStarted) {
        const QString why = modWave::CaptureFault();
        return why.isEmpty() ? QStringLiteral("Recording did not start.")
                             : QStringLiteral("Recording not possible.\r\n") + why;
    }
    const QString kept = QStringLiteral("What was recorded is kept; you can play and save it.");
    // A lost input gets its own text; other stops show the device's fault, if any, before the note
    // that the take is kept.
    if (modWave::CaptureInputLost())
        return QStringLiteral("Recording stopped: the output it recorded went away and no other "
                              "output took its place.\r\n") +
               kept;
    // The device knows which it was: the server, or the cache folder it names.
    const QString why = modWave::CaptureFault();
    return QStringLiteral("Recording stopped.\r\n") +
           (why.isEmpty() ? QString() : why + QStringLiteral("\r\n")) + kept;
}

void Recorder::buildStatistics() {
    engine([] { modWave::BuildStatistics(); });
}

void Recorder::queryMode() {
    engine([] { modWave::QueryCaptureMode(); });
}

void Recorder::closeDevice() {
    engine([] { modWave::CloseCapture(); });
}

bool Recorder::programmedStopDue() const {
    // The current time is cut to whole seconds, matching how stop times are stored, before the
    // cycle compares it.
    return m_cycle.timedStopDue(wholeSeconds(m_parts.clock()), m_stoppedAt);
}

QString Recorder::automaticSaveTarget() {
    // Claimed once per take; with no folder set the claim is a bare name.
    if (!m_claimed) {
        const QString name =
            automaticSaveName(m_startedAt, m_stoppedAt, m_settings.automaticSaveType);
        m_claim = NameClaim::take(
            m_settings.folder.isEmpty() ? name : QDir(m_settings.folder).filePath(name));
        m_claimed = true;
    }
    return m_claim.name();
}

bool Recorder::saveTake(const QString& fileName) {
    // Unlike saveEnded, nothing is reported and no fault text is kept; cutting follows only a
    // successful save, yet m_savedFiles lists the name even after a failure.
    const bool saved = engine([&] { return modWave::WaveSaveAs(fileName); });
    settleClaim(fileName, saved);
    if (saved && !m_cycle.recording())
        m_saved = true;
    m_cutFault.clear();
    m_savedFiles = saved && cuts()
                       ? cutSavedTake(fileName, m_settings.silence, trackChanges(), m_cutFault)
                       : QStringList{fileName};
    return saved;
}

modWave::CaptureSignal Recorder::watchSignal() {
    const modWave::CaptureSignal signal =
        engine([this] { return modWave::QueryCaptureSignal(m_settings); });
    if (m_cycle.recording()) {
        // Sound counts as arriving when the byte length changed since the last poll; the louder
        // channel is observed.
        const bool arrived = signal.lengthBytes != m_lengthSeen;
        m_lengthSeen = signal.lengthBytes;
        m_signal.observe(steadyMs(), std::max(signal.left, signal.right), arrived);
        // The microphone is watched only in call recordings, where the device reports it apart.
        if (signal.call)
            m_microphoneSignal.observe(steadyMs(), signal.microphone, arrived);
    }
    return signal;
}

QString Recorder::endWithNobodyToAsk() {
    const bool finished = m_cycle.state() == RecordingCycle::State::Finished ||
                          m_cycle.state() == RecordingCycle::State::FinishedPlaying;
    QString saved;
    // An automatic save happens only for a held take that is neither finished nor saved; the name
    // is returned only when that save succeeded.
    if (m_settings.automaticSave && m_cycle.holdsTake() && !finished && !m_saved) {
        const QString target = automaticSaveTarget();
        if (saveTake(target))
            saved = target;
    }
    // Runs after the save, so a take still unsaved is kept by the device for recovery.
    keepForRecovery();
    return saved;
}

void Recorder::setStartAndStop(const QDateTime& start, const QDateTime& stop) {
    m_startedAt = start;
    m_stoppedAt = stop;
}

void Recorder::setPace(int fragmentMs) {
    send("set capture latency " + std::to_string(fragmentMs));
}

std::vector<Recorder::LeftTakeOffer> Recorder::leftTakes() const {
    std::vector<LeftTakeOffer> offers;
    for (modWave::LeftTake& take : modWave::FindLeftTakes()) {
        // A take meant for a file is saved beside it, where its recorder was to put it.
        QString name = recoveredName(take.started);
        QString opening = QStringLiteral("Echotrap ended before this recording was saved or "
                                         "discarded.");
        QString folder = QDir::currentPath();
        if (!take.target.isEmpty()) {
            name = take.target;
            // A target already taken is numbered from _2 until a free name is found; dangling
            // links count as taken.
            for (int n = 2; taken(name); ++n)
                name = numbered(take.target, n);
            folder = QFileInfo(take.target).absolutePath();
            opening = take.targetFault.isEmpty()
                          ? QStringLiteral("Echotrap ended before this recording was saved to ") +
                                take.target + u'.'
                          : QStringLiteral("This recording could not be saved to ") + take.target +
                                QStringLiteral(": ") + take.targetFault +
                                (take.targetFault.endsWith(u'.') ? QString() : QStringLiteral("."));
        }
        // Hours are printed apart and minutes and seconds come from the remainder within a day:
        // 3725000 ms gives "1" and ":02:05", i.e. 1:02:05; 90000000 ms gives "25" and ":00:00".
        const QTime length = QTime(0, 0).addMSecs(int(take.milliseconds % (24 * 3600 * 1000)));
        const QString text =
            opening + QStringLiteral("\r\n\r\nRecorded:  ") + dateTimeText(take.started) +
            QStringLiteral("\r\nLength:  ") + QString::number(take.milliseconds / 3600000) +
            length.toString(QStringLiteral(":mm:ss")) + QStringLiteral("\r\nFormat:  ") +
            (take.channels == 2 ? QStringLiteral("Stereo - ") : QStringLiteral("Mono - ")) +
            QString::number(take.bits) + QStringLiteral(" bits - ") + QString::number(take.rate) +
            QStringLiteral(" samples per second\r\n\r\nSave it as ") + QFileInfo(name).fileName() +
            QStringLiteral(" in ") + QDir::toNativeSeparators(folder) + QStringLiteral("?");
        offers.push_back({std::move(take), name, text});
    }
    return offers;
}

bool Recorder::saveLeftTake(LeftTakeOffer& offer, const QString& fileName) {
    // Saving runs inside engine so device failures are reported; discard and keep below call
    // modWave directly.
    return engine([&] { return modWave::SaveLeftTake(offer.take, fileName); });
}

void Recorder::discardLeftTake(LeftTakeOffer& offer) {
    modWave::DiscardLeftTake(offer.take);
}

void Recorder::keepLeftTake(LeftTakeOffer& offer) {
    modWave::KeepLeftTake(offer.take);
}

QString Recorder::proposedSaveName(const QDateTime& start, const QDateTime& stop) {
    // Colons become dashes here and no extension is added, unlike automaticSaveName.
    QString name = QStringLiteral("Record_from_") + dateTimeText(start) + QStringLiteral("_to_") +
                   dateTimeText(stop);
    name.replace(u':', u'-');
    name.replace(u' ', u'_');
    name.replace(u'/', u'-');
    return name;
}

QString Recorder::recoveredName(const QDateTime& start) {
    QString base = QStringLiteral("Recovered_from_") + dateTimeText(start);
    base.replace(u':', u'.');
    base.replace(u' ', u'_');
    base.replace(u'/', u'-');
    QString name = base + QStringLiteral(".wav");
    // Numbered from _2 until no file or link has the name.
    for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n)
        name = base + QStringLiteral("_") + QString::number(n) + QStringLiteral(".wav");
    return name;
}

QString Recorder::automaticSaveName(const QDateTime& start, const QDateTime& stop, int type) {
    QString name = QStringLiteral("Record_from_") + dateTimeText(start) + QStringLiteral("_to_") +
                   dateTimeText(stop);
    // Colons become dots; type must be a valid index into saveTypes(), whose extension ends the
    // name.
    name.replace(u':', u'.');
    name.replace(u' ', u'_');
    name.replace(u'/', u'-');
    return name + u'.' + saveTypes()[size_t(type)].extension;
}
