/*
 * Drives the capture device with text commands, sent through a channel chosen per thread: the
 * innermost RunBy's device, else an installed sender, else mci::mciSendString. Failures go to that
 * RunBy's teller or to a plain box. Replies land in blank-filled areas and are read up to their
 * NUL. A save runs on a worker thread that uses the caller's channel. A name with a space is saved
 * under its short form and renamed later by CompletePendingRename. Takes abandoned by a recorder
 * that died are found as spools, then saved, discarded or kept.
 */
#include "engine/modWave.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopedValueRollback>
#include <atomic>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "app/Dialogs.h"
#include "app/RecorderState.h"
#include "app/ReportError.h"
#include "app/RuntimeFailure.h"
#include "engine/ShortPathName.h"
#include "platform/mci/CommandLine.h"
#include "platform/mci/Mci.h"
#include "platform/mci/Spool.h"
#include "platform/mci/WaveFile.h"

namespace modWave {

namespace {

// A function-local static, built on first use; it stays empty until setMciSender installs a
// sender.
MciSender& installedSender() {
    static MciSender sender;
    return sender;
}

// Set on the thread that runs the procedures, and seen by that thread only: a
// save's own thread is handed the channel it sends through (channelOfThisThread).
thread_local const RunBy* currentRunner = nullptr;

// The local name the procedures below use to report a failure.
void tell(const QString& text) {
    tellFailure(text);
}

// A text of blanks that the device writes its reply into; what follows the
// reply's NUL keeps what was there before.
class ReplyArea {
public:
    // Filled with blanks: a reply shorter than the area leaves blanks after its NUL, and text()
    // stops at that NUL.
    explicit ReplyArea(int size) : m_bytes(static_cast<size_t>(size), ' ') {}
    char* data() { return m_bytes.data(); }
    int capacity() const { return static_cast<int>(m_bytes.size()); }
    // Reads up to the first NUL; std::string keeps a terminator past its bytes, so a reply that
    // fills the area still ends.
    QString text() const { return QString::fromLocal8Bit(m_bytes.c_str()); }
    // Takes exactly `count` bytes, capped at the capacity, without stopping at a NUL; GetShortName
    // passes the length shortPathName returned.
    QString firstCharacters(int count) const {
        return QString::fromLocal8Bit(m_bytes.data(), qMin(count, capacity()));
    }

private:
    std::string m_bytes;
};

// Without an area the device gets a null reply buffer and zero capacity.
int send(std::string_view command) {
    return sendMci(command, nullptr, 0);
}
int send(std::string_view command, ReplyArea& area) {
    return sendMci(command, area.data(), area.capacity());
}

// Reports the fixed text and returns; callers go on after a failed command.
void sendChecked(std::string_view command, const char* failureText) {
    if (send(command) != 0)
        tell(QString::fromLatin1(failureText));
}

// The area only gives the device room to reply; the reply itself is discarded.
void sendChecked(std::string_view command, int areaSize, const char* failureText) {
    ReplyArea area(areaSize);
    if (send(command, area) != 0)
        tell(QString::fromLatin1(failureText));
}

// QFile::encodeName gives the bytes the file system uses for the name.
std::string localPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// A sign, then digits with at most one point and at least one digit.
bool isPlainDecimal(const QString& text) {
    // Example: "-1.5" passes, "." and "+" fail for lack of a digit, "1.2.3" fails at the second
    // point, "1e3" fails at the e; an empty text fails.
    qsizetype i = text.startsWith(u'+') || text.startsWith(u'-') ? 1 : 0;
    bool digit = false;
    bool point = false;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c >= u'0' && c <= u'9')
            digit = true;
        else if (c == u'.' && !point)
            point = true;
        else
            return false;
    }
    return digit;
}

// A reply read as a number: an optional sign, digits and an optional fraction,
// with surrounding blanks; anything else does not convert.
double replyNumber(const QString& reply) {
    QString text = reply.trimmed();
    // A text that is no number is a type mismatch; a number that from_chars cannot hold, or that
    // is infinite, is an overflow.
    if (!isPlainDecimal(text))
        throw RuntimeFailure(failures::typeMismatch());
    // std::from_chars takes no leading plus sign, so it is removed; a minus stays.
    if (text.startsWith(u'+'))
        text.remove(0, 1);
    const QByteArray digits = text.toLatin1();
    double value = 0;
    const auto [end, error] = std::from_chars(digits.begin(), digits.end(), value);
    if (error != std::errc() || end != digits.end() || !std::isfinite(value))
        throw RuntimeFailure(failures::overflow());
    return value;
}

// A blank where a plus sign would stand, then the shortest plain decimal.
QString statisticNumber(double value) {
    // Zero, negative zero included, comes out as " 0"; otherwise -2.5 gives "-2.5" and 44100 gives
    // " 44100".
    if (value == 0)
        return QStringLiteral(" 0");
    // The shortest fixed form of a finite double stays under 330 characters, so 400 bytes hold any
    // value.
    char digits[400];
    const auto result = std::to_chars(std::begin(digits), std::end(digits), std::fabs(value),
                                      std::chars_format::fixed);
    return (value < 0 ? QStringLiteral("-") : QStringLiteral(" ")) +
           QString::fromLatin1(digits, static_cast<int>(result.ptr - digits));
}

// Capitalises each letter after a blank or control character and lowers the rest: "not READY"
// becomes "Not Ready".
QString properCase(const QString& text) {
    QString result = text;
    bool wordStart = true;
    for (QChar& c : result) {
        if (c == u' ' || c.unicode() < 32) {
            wordStart = true;
            continue;
        }
        c = wordStart ? c.toUpper() : c.toLower();
        wordStart = false;
    }
    return result;
}

} // namespace

// Becomes the thread's current runner and remembers the previous one, so nested runners unwind in
// order.
RunBy::RunBy(MciSender device, Teller teller)
    : m_device(std::move(device)), m_teller(std::move(teller)), m_previous(currentRunner) {
    currentRunner = this;
}

// Restores the previous runner; this works when RunBys end in reverse order of their making, as
// scoped objects do.
RunBy::~RunBy() {
    currentRunner = m_previous;
}

// A failure goes to whoever runs the device; with nobody, into a plain box.
void tellFailure(const QString& text) {
    // A runner without a teller counts as none here, so the box is shown.
    if (currentRunner != nullptr && currentRunner->m_teller)
        currentRunner->m_teller(text);
    else
        showPlainBox(text);
}

void setMciSender(MciSender sender) {
    installedSender() = std::move(sender);
}

int sendMci(std::string_view command, char* reply, int capacity) {
    // A runner with an empty device falls through to the program's channel; the choice of device
    // and the choice of teller are made separately.
    if (currentRunner != nullptr && currentRunner->m_device)
        return currentRunner->m_device(command, reply, capacity);
    return sendToProgramDevice(command, reply, capacity);
}

namespace {

// The channel sendMci() would use on this thread, for work done on another.
MciSender channelOfThisThread() {
    // Returns the function instead of calling it, so a save thread, which has no runner of its
    // own, still sends through this thread's channel.
    if (currentRunner != nullptr && currentRunner->device())
        return currentRunner->device();
    return sendToProgramDevice;
}

} // namespace

int sendToProgramDevice(std::string_view command, char* reply, int capacity) {
    // An empty function here means nothing was installed.
    if (installedSender())
        return installedSender()(command, reply, capacity);
    return mci::mciSendString(command, reply, capacity);
}

void OpenCaptureDevice() {
    // Closes every open device first; the 260-byte reply areas are filled and then discarded.
    sendChecked("close all", 260, "Closing all MCI operations failed!");
    sendChecked("open new type waveaudio alias capture", 260, "Opening new wave failed!");
}

std::string CaptureInputCommand(const CaptureChoice& choice) {
    // A call applies only when no program is named; with no program it is the default input or the
    // monitor. Example: an empty name with binary "x" sends program "x" binary "x", both quoted.
    if (choice.programName.isEmpty() && choice.programBinary.isEmpty() && choice.recordCall)
        return "set capture input call";
    if (choice.programName.isEmpty() && choice.programBinary.isEmpty())
        return choice.recordDefaultInput ? "set capture input default"
                                         : "set capture input monitor";
    // The server names a program without a name of its own by its binary.
    const QString name = choice.programName.isEmpty() ? choice.programBinary : choice.programName;
    std::string command = "set capture input program " + mci::quotedWord(name.toStdString());
    if (!choice.programBinary.isEmpty())
        command += " binary " + mci::quotedWord(choice.programBinary.toStdString());
    return command;
}

void ConfigureCaptureFormat() {
    // The stored settings: RecorderState's rate, channels, resolution as bits, and source.
    ConfigureCaptureFormat({RecorderState.Rate, RecorderState.Channels, RecorderState.Resolution,
                            RecorderState.RecordDefaultInput, RecorderState.RecordProgramName,
                            RecorderState.RecordProgramBinary, RecorderState.RecordCall});
}

void ConfigureCaptureFormat(const CaptureChoice& choice) {
    // Example: 2 channels of 16 bits make 32 bits, an alignment of 4 bytes, and at 44100 samples
    // per second 176400 bytes per second.
    const int16_t product = checkedMul16(choice.channels, choice.bits);
    const int16_t alignment = toInt16(static_cast<double>(product) / 8);
    const int32_t bytesPerSecond = checkedMul32(alignment, choice.rate);
    const std::string setCommand = "set capture alignment " + std::to_string(alignment) +
                                   " bitspersample " + std::to_string(choice.bits) +
                                   " samplespersec " + std::to_string(choice.rate) + " channels " +
                                   std::to_string(choice.channels) + " bytespersec " +
                                   std::to_string(bytesPerSecond);

    // The three commands run in this order; each failure is reported on its own, and the later
    // commands still run.
    sendChecked("seek capture to start", 260, "Starting recording failed!");
    sendChecked(setCommand, 260, "Settings for recording not consistent");
    sendChecked(CaptureInputCommand(choice), 260, "Choosing what to record failed!");
}

// The reply has one line per program with tab-separated, escaped fields for name, binary and icon
// name; value(i) turns a missing field into an empty one.
QList<CaptureProgram> CapturePrograms() {
    ReplyArea area(8192);
    QList<CaptureProgram> programs;
    if (send("status capture programs", area) != 0)
        return programs;
    // fromUtf8 stops at the first NUL, so the blanks after the reply are not read.
    const QStringList lines = QString::fromUtf8(area.data()).split(u'\n', Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QStringList fields = line.split(u'\t');
        const auto field = [&fields](int i) {
            return QString::fromStdString(mci::unescaped(fields.value(i).toStdString()));
        };
        programs.append({field(0), field(1), field(2)});
    }
    return programs;
}

// Keeps the defaults (streams -1, quits 0) unless the input is a program and the mode is
// recording; the one area is reused, each reply written from its start.
ProgramActivity QueryProgramActivity() {
    ProgramActivity activity;
    ReplyArea area(255);
    if (send("status capture input", area) != 0 || std::string_view(area.data()) != "program" ||
        send("status capture mode", area) != 0 || std::string_view(area.data()) != "recording")
        return activity;
    bool ok = false;
    if (send("status capture input streams", area) == 0) {
        // A streams reply that is no number leaves -1; quits becomes 0 for such a reply, since
        // QString::toInt returns 0 on failure.
        const int streams = QString::fromLatin1(area.data()).toInt(&ok);
        if (ok)
            activity.streams = streams;
    }
    if (send("status capture input quits", area) == 0)
        activity.quits = QString::fromLatin1(area.data()).toInt();
    return activity;
}

QString CaptureSourceName() {
    ReplyArea area(255);
    if (send("status capture input name", area) != 0)
        return {};
    return QString::fromUtf8(area.data());
}

bool CaptureInputLost() {
    ReplyArea area(255);
    // Only a reply of exactly "true" before its NUL counts.
    return send("status capture input lost", area) == 0 && area.text() == QStringLiteral("true");
}

bool StartCapture() {
    ReplyArea area(260);
    if (send("record capture", area) == 0)
        return true;
    // Say why in the device's words; "restart your computer" helps nobody who has them.
    const QString why = CaptureFault();
    tell(why.isEmpty() ? QStringLiteral("Recording not possible, please restart your computer...")
                       : QStringLiteral("Recording not possible.\r\n") + why);
    return false;
}

QString CaptureFault() {
    ReplyArea area(255);
    return send("status capture fault", area) == 0 ? area.text().trimmed() : QString();
}

QString CaptureNotice() {
    ReplyArea area(255);
    return send("status capture notice", area) == 0 ? area.text().trimmed() : QString();
}

// One packed level: with two channels the left is in bits 16 to 31 and the right in bits 0 to 15,
// while mono uses the low 16 bits for both. Example: 16-bit stereo 0x40003FFF gives 16384/32767
// and 16383/32767, about 0.5 each.
CaptureSignal QueryCaptureSignal(const CaptureChoice& choice) {
    CaptureSignal signal;
    ReplyArea area(255);
    // A failed query gives 0, and so does a reply that is no number, since from_chars leaves
    // `value` untouched when it fails.
    auto number = [&](std::string_view command) -> int64_t {
        if (send(command, area) != 0)
            return 0;
        int64_t value = 0;
        const QString text = area.text().trimmed();
        const auto bytes = text.toLatin1();
        std::from_chars(bytes.begin(), bytes.end(), value);
        return value;
    };
    const int64_t level = number("status capture level");
    const double fullScale = choice.bits == 8 ? 127.0 : 32767.0;
    if (choice.channels == 2) {
        signal.left = double((level >> 16) & 0xffff) / fullScale;
        signal.right = double(level & 0xffff) / fullScale;
    } else {
        signal.left = signal.right = double(level & 0xffff) / fullScale;
    }
    if (choice.recordCall && choice.programName.isEmpty() && choice.programBinary.isEmpty()) {
        signal.call = true;
        signal.computer = double(number("status capture level computer")) / fullScale;
        signal.microphone = double(number("status capture level microphone")) / fullScale;
    }
    signal.dropouts = number("status capture dropouts");
    // The length then counts bytes, and it stays 0 when the switch fails; BuildStatistics and
    // CapturePosition set milliseconds again before they read.
    if (send("set capture time format bytes") == 0)
        signal.lengthBytes = number("status capture length");
    return signal;
}

void StopCapture() {
    sendChecked("stop capture", "Stopping recording failed!");
}

void QueryCaptureMode() {
    ReplyArea area(255);
    RecorderState.CaptureMode = area.text();
    const int result = send("status capture mode", area);
    // Read even when the query failed, so the mode is whatever the area holds, its blanks if the
    // device wrote nothing.
    RecorderState.CaptureMode = area.text();
    if (result != 0)
        tell(QStringLiteral("Failure getting wave status..."));
    // Example: "recording" becomes "Recording".
    RecorderState.CaptureMode = properCase(RecorderState.CaptureMode);
}

void CloseCapture() {
    sendChecked("close capture", "Closing MCI failed!");
}

// Builds two lines, such as "Length recording  12.5 s ( 1102500 bytes)" and "Mono -  16 bits -
// 44100 samples per second"; statisticNumber's sign blank gives the double spaces.
void BuildStatistics() {
    ReplyArea area(255);
    QString& text = RecorderState.StatisticsText;

    sendChecked("set capture time format ms", "Setting time format in milliseconds failed!");

    int result = send("status capture length", area);
    // Milliseconds over 1000: 12500 becomes 12.5 s.
    const double seconds = textToInt32(area.text()) / 1000.0;
    if (result != 0)
        tell(QStringLiteral("Finding length recording in milliseconds failed!"));
    text = QStringLiteral("Length recording ") + statisticNumber(seconds) + QStringLiteral(" s");

    sendChecked("set capture time format bytes", "Setting time format in bytes failed!");

    result = send("status capture length", area);
    if (result != 0)
        tell(QStringLiteral("Finding length recording in bytes failed!"));
    // replyNumber throws RuntimeFailure on a reply that is no number, which ends the text where it
    // stands.
    text += QStringLiteral(" (") + statisticNumber(replyNumber(area.text())) +
            QStringLiteral(" bytes)\r\n");

    result = send("status capture channels", area);
    if (result != 0)
        tell(QStringLiteral("Finding number of channels failed!"));
    const double channels = replyNumber(area.text());
    // A channel count other than 1 or 2 adds nothing.
    if (channels == 1)
        text += QStringLiteral("Mono - ");
    else if (channels == 2)
        text += QStringLiteral("Stereo - ");

    result = send("status capture bitspersample", area);
    if (result != 0)
        tell(QStringLiteral("Finding resolution failed!"));
    text += statisticNumber(replyNumber(area.text())) + QStringLiteral(" bits - ");

    result = send("status capture samplespersec", area);
    if (result != 0)
        tell(QStringLiteral("Finding sample rate failed!"));
    text +=
        statisticNumber(replyNumber(area.text())) + QStringLiteral(" samples per second \r\n\r\n");
}

int32_t CapturePosition() {
    ReplyArea formatArea(255);
    ReplyArea positionArea(255);
    // Milliseconds are set first, since a level query may have left the format in bytes; a failure
    // is reported, and the position is still read.
    if (send("set capture time format ms", formatArea) != 0)
        tell(QStringLiteral("Setting format in milliseconds failed!"));
    if (send("status capture position", positionArea) != 0) {
        tell(QStringLiteral("Finding position failed!"));
        tell(QStringLiteral("Error in position"));
    }
    return textToInt32(positionArea.text());
}

void PlayCaptureFrom(int32_t positionMs) {
    sendChecked("set capture time format ms", "Setting format in milliseconds failed!");
    // The position goes as its decimal digits, read in the milliseconds set just before.
    if (send("play capture from " + std::to_string(positionMs)) != 0) {
        tell(QStringLiteral("Playing from indicated position failed!"));
        tell(QStringLiteral("Play from position doesn't work...."));
    }
}

namespace {

// Adds the device's own error text only for the codes named here; any other code just names the
// file.
void showSaveFailed(const QString& fileName, int code) {
    QString text = QStringLiteral("Saving file failed, file name was: ") + fileName;
    // Where retrying cannot help, say why.
    if (code == mci::NotAFile || code == mci::NameTooLong || code == mci::InRecordingsFolder ||
        code == mci::NulInCommand)
        text += QStringLiteral("\r\n") + QString::fromStdString(mci::mciGetErrorString(code));
    tell(text);
}

// The name as the save command carries it: the rest of the line, in quotes when
// blanks at its ends or a quote at its start would otherwise be lost.
std::string saveArgument(const QString& name) {
    // Example: " a.wav", with a leading blank, goes in double quotes; a quote inside a name, but
    // not at its start, leaves it unquoted.
    std::string text = localPath(name);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    if (!text.empty() && (blank(text.front()) || blank(text.back()) || text.front() == '"'))
        text = '"' + text + '"';
    return text;
}

// One flag for the process, set around each save and read by SaveUnderWay.
bool& saving() {
    static bool underWay = false;
    return underWay;
}

// A save of hours takes minutes: it runs on a thread of its own while the window
// paints and shows how far it has come.
int saveOffTheWindowThread(const std::function<int()>& save) {
    // Set for the whole save and put back to its former value on any exit from this function.
    const QScopedValueRollback<bool> underWay(saving(), true);
    std::atomic<bool> finished{false};
    // If `save` throws, the worker swallows it and the result stays CannotSaveFile.
    int result = mci::CannotSaveFile;
    std::jthread worker([&] {
        try {
            result = save();
        } catch (const std::exception&) {
        }
        // Set after `result` is written, so once the wait sees true the result is in place.
        finished = true;
    });
    // Runs on the window thread until `finished` turns true, with progress taken from
    // mci::saveProgress.
    dialogs().waitWithProgress(
        QStringLiteral("Saving the recording..."), [&] { return finished.load(); },
        [] { return mci::saveProgress(); });
    // The join also makes sure the worker, which holds locals by reference, is gone before they
    // are.
    worker.join();
    return result;
}

} // namespace

bool SaveUnderWay() {
    return saving();
}

bool WaveSaveAs(const QString& fileName) {
    Guard guard(QStringLiteral("modWave.WaveSaveAs"));
    // An old file of the name is not deleted first: the device writes beside it and
    // renames over it, so a failed save leaves it as it was.
    int result = -1;
    // Taken on the window thread before the worker starts, because the worker has no runner and
    // would otherwise use the program's channel.
    const MciSender device = channelOfThisThread();
    const auto sendOnThisChannel = [&device](const std::string& command) {
        return device(command, nullptr, 0);
    };
    // Example: "my take.wav" is saved under GetShortName's result, with SaveTargetName "my
    // take.wav" and RenamePending set for CompletePendingRename.
    if (guard.test(104, [&] { return ContainsSpace(fileName); })) {
        guard.step(106, [&] { RecorderState.SaveShortName = GetShortName(fileName); });
        guard.step(108, [&] { RecorderState.SaveTargetName = fileName; });
        guard.step(110, [&] { RecorderState.RenamePending = true; });
        guard.step(112, [&] {
            const std::string command = "save capture " + saveArgument(RecorderState.SaveShortName);
            result = saveOffTheWindowThread([&] { return sendOnThisChannel(command); });
        });
    } else {
        guard.step(114, [&] {
            const std::string command = "save capture " + saveArgument(fileName);
            result = saveOffTheWindowThread([&] { return sendOnThisChannel(command); });
        });
    }
    guard.step(116, [&] {
        if (result != 0)
            showSaveFailed(fileName, result);
    });
    // True only when the device returned 0.
    return result == 0;
}

// shortPathName gives 0 for a path that does not exist, so an empty file is made there, its short
// form read, and the file deleted again.
QString GetShortName(const QString& path) {
    Guard guard(QStringLiteral("modWave.GetShortName"));
    const QByteArray localName = QFile::encodeName(path);
    ReplyArea area(255);
    const int capacity = area.capacity();
    int length = 0;
    QFile placeholder(path);
    QString shortName;
    guard.step(104, [&] { length = platform::shortPathName(localName, area.data(), capacity); });
    if (guard.test(106, [&] { return length == 0; })) {
        guard.step(108, [&] {
            // ReadWrite creates the file when it is missing; a failure throws with Qt's error
            // text.
            if (!placeholder.open(QIODevice::ReadWrite))
                throw RuntimeFailure(placeholder.errorString());
        });
        guard.step(110, [&] { placeholder.close(); });
        guard.step(112,
                   [&] { length = platform::shortPathName(localName, area.data(), capacity); });
        guard.step(114, [&] { DeleteFileForced(path); });
    }
    // Where the system gives no short form, the path serves: never an empty or
    // blank name to save under.
    guard.step(116, [&] {
        // A length of 0, or a length not below the capacity (the size-needed return), falls back
        // to the path. Example: a 300-byte path gets 301 back, which is 255 or more, so the path
        // itself is used.
        shortName = length > 0 && length < capacity ? area.firstCharacters(length) : path;
    });
    return shortName;
}

// Only the plain space counts; tabs do not.
bool ContainsSpace(const QString& text) {
    return text.contains(u' ');
}

void DeleteFileForced(const QString& path) {
    // The one place where queued clicks and timer ticks may run in the middle of work.
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::processEvents();
    // QFile::remove comes first; when it fails, DeleteFileViaScripting is tried and its failure is
    // swallowed, so the file may stay with nothing reported.
    if (!path.isEmpty() && QFile::remove(path))
        return;
    try {
        DeleteFileViaScripting(path);
    } catch (const std::exception&) {
    }
}

// Grants owner write to the file and its folder where it is missing, removes the file, then
// restores the folder's permissions, and the file's too when the removal failed.
void DeleteFileViaScripting(const QString& path) {
    namespace fs = std::filesystem;
    const fs::path file(localPath(path));
    std::error_code error;
    // With symlink_status a link is removed itself, not its target, and a link that points nowhere
    // still counts as existing.
    const fs::file_status status = fs::symlink_status(file, error);
    if (path.isEmpty() || error || !fs::exists(status))
        throw RuntimeFailure(QStringLiteral("File not found"));
    if (fs::is_directory(status))
        throw RuntimeFailure(QStringLiteral("Permission denied"));

    // Whatever stood in the way of the plain delete: a read-only file or folder.
    const bool fileChanged = !fs::is_symlink(status) &&
                             (status.permissions() & fs::perms::owner_write) == fs::perms::none;
    if (fileChanged)
        fs::permissions(file, fs::perms::owner_write, fs::perm_options::add, error);
    // A bare file name has no parent, so its folder is the working directory.
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const fs::perms folderPermissions = fs::status(folder, error).permissions();
    const bool folderChanged =
        !error && (folderPermissions & fs::perms::owner_write) == fs::perms::none;
    if (folderChanged)
        fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add, error);
    const bool removed = fs::remove(file, error);
    // Taken before the permissions are restored, because that reuses `error`; a false result with
    // no error means the file was already gone.
    const QString failure =
        error ? QString::fromStdString(error.message()) : QStringLiteral("File not found");
    // Restored whether or not the removal worked.
    if (folderChanged)
        fs::permissions(folder, folderPermissions, fs::perm_options::replace, error);
    if (!removed) {
        if (fileChanged)
            fs::permissions(file, status.permissions(), fs::perm_options::replace, error);
        throw RuntimeFailure(failure);
    }
}

void CompletePendingRename() {
    if (!RecorderState.RenamePending)
        return;
    std::error_code error;
    // Cleared before the rename is tried, so a throw below still leaves nothing pending.
    const QString oldName = std::exchange(RecorderState.SaveShortName, QString());
    RecorderState.RenamePending = false;
    if (oldName.isEmpty())
        throw RuntimeFailure(QStringLiteral("File not found"));
    // std::filesystem::rename replaces an existing file at the target.
    std::filesystem::rename(localPath(oldName), localPath(RecorderState.SaveTargetName), error);
    if (error)
        throw RuntimeFailure(QString::fromStdString(error.message()));
}

} // namespace modWave

namespace modWave {

void KeepCaptureForRecovery() {
    // The reply is ignored, and a failure goes unreported.
    send("set capture keep on");
}

std::vector<LeftTake> FindLeftTakes() {
    std::vector<LeftTake> takes;
    // takeAbandoned hands each spool over to this process.
    for (std::unique_ptr<mci::Spool>& spool : mci::Spool::takeAbandoned()) {
        const mci::AudioFormat format = spool->format();
        LeftTake take;
        take.started = QDateTime::fromSecsSinceEpoch(spool->started());
        // Frames are the size over the frame bytes, then times 1000 over the rate. Example:
        // 1764000 bytes of 16-bit stereo, 4 bytes a frame, make 441000 frames, and at 44100 Hz
        // that is 10000 ms.
        const uint64_t frames = spool->size() / uint64_t(format.frameBytes());
        take.milliseconds = qint64(frames * 1000 / uint64_t(format.rate));
        take.rate = format.rate;
        take.channels = format.channels;
        take.bits = format.bits;
        if (const std::optional<mci::Spool::Target>& target = spool->target()) {
            take.target = QFile::decodeName(QByteArray::fromStdString(target->file.string()));
            take.targetFault = QString::fromLocal8Bit(target->reason);
        }
        // The unique_ptr moves into the take's shared_ptr, which holds the spool until it is
        // saved, discarded or kept.
        take.spool = std::move(spool);
        takes.push_back(std::move(take));
    }
    return takes;
}

bool SaveLeftTake(LeftTake& take, const QString& fileName) {
    if (!take.spool)
        return false;
    const mci::Spool& spool = *take.spool;
    const std::string name = localPath(fileName);
    std::string reason;
    mci::SaveOptions options;
    // writeWaveFile may fill `reason` with why the folder cannot take the file; that text then
    // replaces the device's error text.
    options.reason = &reason;
    const int code = saveOffTheWindowThread(
        [&] { return mci::writeWaveFile(name, spool.format(), &spool, spool.pieces(), options); });
    if (code != 0) {
        // Where it failed and why, so that the user can choose a place that works.
        QString text = QStringLiteral("Saving file failed, file name was: ") + fileName;
        if (!reason.empty())
            text += QStringLiteral("\r\nThe folder ") +
                    QDir::toNativeSeparators(QFileInfo(fileName).absolutePath()) +
                    QStringLiteral(" cannot take it: ") + QString::fromLocal8Bit(reason) +
                    QStringLiteral(".");
        else
            text += QStringLiteral("\r\n") + QString::fromStdString(mci::mciGetErrorString(code));
        tell(text);
        return false;
    }
    // Marked saved before it is released; after a failure the spool stays in the take.
    take.spool->markSaved();
    take.spool.reset();
    return true;
}

void DiscardLeftTake(LeftTake& take) {
    // Drops this process's hold on the spool without marking it saved or kept.
    take.spool.reset();
}

void KeepLeftTake(LeftTake& take) {
    // Asks the spool to keep its file, then releases it; with no spool, nothing happens.
    if (take.spool)
        take.spool->keepFile();
    take.spool.reset();
}

} // namespace modWave
