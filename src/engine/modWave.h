#pragma once

#include "app/FileExists.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mci {
class Spool;
}

// The capture engine: drives the waveaudio device under the alias "capture".
// Device procedures show their own fixed box when a command fails and go on;
// runtime failures (overflow, a reply that is no number) throw RuntimeFailure
// to the calling handler's guard.
namespace modWave {

// The command channel to the device; tests install a scripted one.
using MciSender = std::function<int(std::string_view command, char* reply, int capacity)>;
void setMciSender(MciSender sender); // empty restores the real device
// Through the channel of whoever runs the procedures (RunBy), else the program's own.
int sendMci(std::string_view command, char* reply, int capacity);
// The program's own channel: the installed one, else the real device.
int sendToProgramDevice(std::string_view command, char* reply, int capacity);

// Whoever runs the device procedures below gives their device channel and hears
// of a failure, where a procedure would otherwise show it in a plain box, while
// a RunBy lives; the innermost one counts. With none, the channel above serves
// and the box is shown.
using Teller = std::function<void(const QString& text)>;
void tellFailure(const QString& text);
class RunBy {
public:
    RunBy(MciSender device, Teller teller);
    ~RunBy();
    RunBy(const RunBy&) = delete;
    RunBy& operator=(const RunBy&) = delete;
    const MciSender& device() const { return m_device; }

private:
    MciSender m_device;
    Teller m_teller;
    const RunBy* m_previous;
    friend int sendMci(std::string_view command, char* reply, int capacity);
    friend void tellFailure(const QString& text);
};

// What the device is set to record: the format and the source.
struct CaptureChoice {
    int rate = 11025;
    int channels = 1;
    int bits = 16;
    bool recordDefaultInput = false;
    // One program only, by the name and binary the server gave it; both empty
    // for the output's monitor or the default input.
    QString programName;
    QString programBinary;
    // A call: what the computer plays and the default input, mixed.
    bool recordCall = false;
};
// The command that chooses the source. A program's name comes from outside and
// cannot end the quoted word.
std::string CaptureInputCommand(const CaptureChoice& choice);

// Device control.
void OpenCaptureDevice();
// The choice of the stored settings, or the one given.
void ConfigureCaptureFormat();
void ConfigureCaptureFormat(const CaptureChoice& choice);
// False when recording could not start; the user has been told why.
bool StartCapture();
void StopCapture();
void QueryCaptureMode();
void CloseCapture();
// Why the device could not start recording or stopped on its own; empty when it
// has nothing to say.
QString CaptureFault();
// What went away while recording and what the take went on with, as the device
// words it; empty when nothing went away.
QString CaptureNotice();

// What the meter, the silence notice and the dropout count show. The level of each channel (0 to 1,
// both the same for mono) is the peak since the previous query, 0 when nothing
// records or plays. Nothing is reported when a query fails.
struct CaptureSignal {
    double left = 0;
    double right = 0;
    int64_t dropouts = 0;
    int64_t lengthBytes = 0; // grows while audio arrives
    // Recording a call: each side's peak level, as left and right are.
    bool call = false;
    double computer = 0;
    double microphone = 0;
};
// `choice` gives the format the levels are scaled by.
CaptureSignal QueryCaptureSignal(const CaptureChoice& choice);

// What the device records, as the sound server names it ("Monitor of Built-in
// Audio Analog Stereo"); empty when it cannot say. Asked at every tick, so a
// failure shows no box.
QString CaptureSourceName();
// Whether the last recording stopped because the output it recorded went away
// with nothing in its place.
bool CaptureInputLost();

// A program playing now, as the sound server names it.
struct CaptureProgram {
    QString name;
    QString binary;
    QString iconName;
    bool operator==(const CaptureProgram&) const = default;
};
// The programs playing now; empty when the device cannot say (no box).
QList<CaptureProgram> CapturePrograms();
// While one program is recorded: how many of its streams are recorded now, and how
// often it quit since the recording started; -1 when no program is recorded.
struct ProgramActivity {
    int streams = -1;
    int quits = 0;
};
ProgramActivity QueryProgramActivity();

// Statistics, position and playback.
void BuildStatistics();
int32_t CapturePosition();
void PlayCaptureFrom(int32_t positionMs);

// Saving. An existing file of the name is replaced only by a save that succeeds.
// Returns whether the device wrote the file, so a caller can tell the user the truth.
// The save runs on a thread of its own while the window keeps painting, its
// progress shown; it holds the device, so nothing may command it meanwhile.
bool WaveSaveAs(const QString& fileName);
// Whether a save (of the take or of a left take) is running; on the window's thread.
bool SaveUnderWay();
QString GetShortName(const QString& path);
bool ContainsSpace(const QString& text);

// File utilities; none of them reports anything.
void DeleteFileForced(const QString& path);
void DeleteFileViaScripting(const QString& path);
using ::FileExists;

// Gives the file of the last save its long name (Reset and exit): renames
// SaveShortName to SaveTargetName, replacing a file of that name. Does nothing
// unless RenamePending. RenamePending becomes false and SaveShortName empty whether
// or not the rename worked, so nobody tries again; a failed rename then throws
// RuntimeFailure for the caller's guard.
void CompletePendingRename();

// The capture device, when it closes, leaves its take if not saved for the next
// start; other devices and later ones do not.
void KeepCaptureForRecovery();

// A take that a recorder which died before it was saved or discarded left on disk;
// held by this process until it is saved, discarded or kept.
struct LeftTake {
    QDateTime started;
    qint64 milliseconds = 0;
    int rate = 0;
    int channels = 0;
    int bits = 0;
    // Where the recorder meant to save it (empty: it never said) and why that
    // save failed (empty: it never ran, the recorder died first).
    QString target;
    QString targetFault;
    std::shared_ptr<mci::Spool> spool;
};
// Oldest first.
std::vector<LeftTake> FindLeftTakes();
// Writes the take under `fileName` through the device's save path; a failure shows
// the save's box with the folder and the reason, and the take stays held for
// another save, KeepLeftTake or DiscardLeftTake.
bool SaveLeftTake(LeftTake& take, const QString& fileName);
void DiscardLeftTake(LeftTake& take);
void KeepLeftTake(LeftTake& take);

} // namespace modWave
