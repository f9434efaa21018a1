#pragma once

#include "app/RecordingCycle.h"
#include "app/SignalWatch.h"
#include "engine/modWave.h"
#include "recorder/SoundGate.h"
#include "recorder/TrackCuts.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Fragments (see TakeSettings::fragmentMs) when nothing shows the level: a second
// between wake-ups; and while a meter reads it ten times a second.
constexpr int QuietFragmentMs = 1000;
constexpr int MeterFragmentMs = 100;

// How a take is recorded and where its automatic save goes; the recorder is
// given these as a value and never reads the settings store itself.
struct TakeSettings : modWave::CaptureChoice {
    bool automaticSave = true;
    int automaticSaveType = 0; // index into saveTypes()
    QString folder;            // of automatic saves; empty: the current folder
    // Input the server gathers before handing it over; 0 is the device's own
    // choice, small enough for a meter. More costs fewer wake-ups.
    int fragmentMs = 0;
    // The file the take will likely be saved as, encoded while it is recorded so
    // that it is ready at the stop; empty: the automatic save's, if it is on.
    QString likelyFile;
    // What the take does with silence; a saved take is cut as these keep it.
    SilenceRules silence;
    // A file per track of the player that plays, named by it.
    bool splitAtTracks = false;
};

// A name held for a save that has not run yet: an empty file created where no
// file was, so that no other save (another window, another program) takes the
// same name meanwhile; the save then replaces the file it created itself. Given
// back (removed) when it goes unless kept, and only while it is still that
// empty file.
class TrackWatch;

class NameClaim {
public:
    NameClaim() = default;
    // `wanted`, or where a file is there, the first name beside it with _2, _3...
    // before the extension. Holds nothing when the folder takes no new file: the
    // save then fails with its own reason.
    static NameClaim take(const QString& wanted);
    ~NameClaim() { release(); }
    NameClaim(NameClaim&& other) noexcept;
    NameClaim& operator=(NameClaim&& other) noexcept;
    NameClaim(const NameClaim&) = delete;
    NameClaim& operator=(const NameClaim&) = delete;

    // The name taken; `wanted` itself when nothing could be held.
    const QString& name() const { return m_name; }
    bool held() const { return m_held; }
    // A save wrote the file: it is no longer a claim.
    void keep() { m_held = false; }
    void release();

private:
    QString m_name;
    bool m_held = false;
    uint64_t m_device = 0;
    uint64_t m_inode = 0;
};

// One take's whole life, below every window: start, stop, the end of a take
// that the device stops on its own, the programmed stop a second after the stop
// with its automatic save or reminder, saves, the silence watch and ending with
// nobody to ask. It never shows anything: it reports what happened, and whoever
// runs it (a window, the command line, a schedule) decides what to show.
class Recorder : public QObject {
    Q_OBJECT
public:
    // Command strings to the waveaudio device; tests give a scripted one.
    using DeviceChannel = std::function<int(std::string_view command, char* reply, int capacity)>;
    // Returns once `finished`; meanwhile whoever runs the recorder may show
    // `progress` (0 to 1). Saves of hours take minutes.
    using SaveWait = std::function<void(const std::function<bool()>& finished,
                                        const std::function<double()>& progress)>;

    // Has the device call `changed` (on any thread) when it changes on its own.
    using DeviceWatch = std::function<void(std::string_view alias, std::function<void()> changed)>;

    struct Parts {
        DeviceChannel device;             // empty: the program's waveaudio device
        DeviceWatch watch;                // empty: the program's device's
        std::function<QDateTime()> clock; // local time; empty: the system clock
        SaveWait waitForSave;             // empty: the caller's thread just waits
        // The programmed stop's automatic save runs on a thread of its own and
        // reports when it ends, its caller never waiting (nothing waits in an
        // event loop of its own, where a box could hold it up).
        bool saveInBackground = false;
    };

    enum class Event {
        Started,         // text: what is recorded, as the server names it
        StartFailed,     // text: why; there is no take
        StoppedOnItsOwn, // text: why; the take is kept and can be saved
        Saved,           // fileName
        SaveFailed,      // fileName, text: why
        Reminder,        // the programmed stop of a take saved by hand
        SignalChanged,   // signal() changed
        DeviceFailed,    // text: a command of a window's step failed, in the words of its box
    };
    struct Report {
        Event event;
        QString text;
        QString fileName;
    };

    struct Status {
        int64_t milliseconds = 0;
        int64_t bytes = 0;
        double left = 0; // peak since the last status, 0 to 1
        double right = 0;
        int64_t dropouts = 0;
        QString source;
    };

    explicit Recorder(Parts parts, TakeSettings settings = {}, QObject* parent = nullptr);
    // Closes the device: a take not saved goes unless keepForRecovery() was called.
    ~Recorder() override;

    void setSettings(const TakeSettings& settings) { m_settings = settings; }
    const TakeSettings& settings() const { return m_settings; }
    const RecordingCycle& cycle() const { return m_cycle; }
    bool takeSaved() const { return m_saved; }
    bool takeEmpty() const { return m_empty; }
    // Recording, or holding a take that no save has written and that holds audio.
    bool unsavedTake() const;
    QDateTime startedAt() const { return m_startedAt; }
    QDateTime stoppedAt() const { return m_stoppedAt; }
    SignalWatch::Notice signal() const { return m_signal.notice(); }
    // Recording a call: only silence from the microphone for a while.
    bool microphoneSilent() const {
        return m_microphoneSignal.notice() == SignalWatch::Notice::Silent;
    }

    // Opens the device with the settings and starts recording; false (and a
    // StartFailed report) when the device refuses. A server that never answers is
    // found by a later tick().
    bool start();
    // The user's stop: the take is held, and its programmed stop falls due after
    // the second it stopped in.
    void stop();
    // Writes the take (while recording, what arrived so far) into `fileName`, of
    // the type its extension names; an existing file is replaced only by a save
    // that succeeds.
    bool saveAs(const QString& fileName);
    // The files the last save left: its own name, or the files a cut made of it.
    const QStringList& savedFiles() const { return m_savedFiles; }
    // Why the last save's take could not be cut, and stays whole; empty when it was.
    const QString& cutFault() const { return m_cutFault; }
    // Forgets the take; the device is ready for the next start.
    void discard();
    // A take not saved stays on disk for the next start when this take's device
    // closes; other takes are not concerned.
    void keepForRecovery();
    // Where takes started from now on are meant to be saved: a take left for the
    // next start is offered there, and a failed save into it says why.
    void setTarget(const QString& fileName) { m_target = fileName; }
    // Why the last save failed, in the system's words where it gave them.
    const QString& saveFault() const { return m_saveFault; }
    // An automatic save under way in the background (Parts::saveInBackground).
    bool saving() const;
    // Waits for the save under way, if any, and reports how it ended now.
    void finishSaving();

    // The heartbeat: notices a device that stopped on its own, feeds the silence
    // watch, and runs the programmed stop (automatic save or reminder) when due.
    // The device's own changes run it at once, on the recorder's thread.
    void tick();
    Status status();

    // Where the automatic save writes a take that ran from `start` to `stop`.
    static QString automaticSaveName(const QDateTime& start, const QDateTime& stop, int type);
    // The name the save dialog proposes, without a type's ending.
    static QString proposedSaveName(const QDateTime& start, const QDateTime& stop);
    // Where a take left by a recorder that died is saved: in the current folder,
    // named after its start, never over an existing file.
    static QString recoveredName(const QDateTime& start);

    // The main window's take, step by step: its handlers number their steps in
    // their error reports, so each call below is one step. The device is the
    // program's own, opened and closed by the window; a failing command is reported
    // at once (DeviceFailed) and the step goes on.
    void openDevice();
    void configureDevice();
    // False: the device refused to record and said why; there is no take.
    bool record();
    void noteStart();     // the take's start time is now
    void beginTake();     // recording: nothing saved yet, the silence watch starts
    void stopDevice();    // the device stops recording or playing
    void endRecording();  // the cycle holds the take: stopped by the user or the device
    void finishTake();    // the programmed stop: the take is finished
    int32_t heldLength(); // in milliseconds, as the device reports its position
    void holdTake(bool empty) { m_empty = empty; }
    void noteStop(); // the take's stop time is now
    void resetCycle();
    void startFailed(); // the device stopped before anything arrived
    void play(int32_t fromMs);
    bool playbackEnded(); // the device ended a playback; false when none was under way
    // The device stopped recording or playing on its own: it told the recorder,
    // which asked it once.
    bool deviceStopped();
    // Whether the device stopped recording on its own, and whether anything had
    // arrived by then: if not, it never recorded and there is no take.
    enum class OwnStop { None, NeverStarted, Stopped };
    OwnStop stoppedOnItsOwn();
    // The box that says why, as the device words the cause.
    QString whyItStopped(OwnStop stop);
    // The device's statistics and mode, for the window to show.
    void buildStatistics();
    void queryMode();
    void closeDevice();
    bool programmedStopDue() const;
    // Where the programmed stop's automatic save writes the take now held: its
    // generated name, or beside it (_2, _3...) where a file is there already. The
    // name is held for this take (NameClaim) until it is saved, discarded or
    // another take starts; asked again, the same name.
    QString automaticSaveTarget();
    // As saveAs, for the window: the save's progress shows, a failure is reported
    // as DeviceFailed; nothing else is reported.
    bool saveTake(const QString& fileName);
    // The level meter's, the silence watch's and the dropout count's look at the device.
    modWave::CaptureSignal watchSignal();
    // The program ends with nobody to ask (the take was stopped first): the
    // automatic save runs where the programmed stop would have run it, and a take
    // still not saved stays for the next start. Returns the file it saved, if any.
    QString endWithNobodyToAsk();
    void setStartAndStop(const QDateTime& start, const QDateTime& stop);
    // How much input the server gathers before handing it over, from now on.
    void setPace(int fragmentMs);

    // Takes that a recorder which died left on disk, as their offer tells them.
    struct LeftTakeOffer {
        modWave::LeftTake take;
        QString name; // where the take would be saved
        QString text; // the offer, for a box of Save and Discard
    };
    std::vector<LeftTakeOffer> leftTakes() const;
    bool saveLeftTake(LeftTakeOffer& offer, const QString& fileName);
    void discardLeftTake(LeftTakeOffer& offer);
    void keepLeftTake(LeftTakeOffer& offer);

signals:
    void reported(const Recorder::Report& report);
    // The device changed on its own (stopped, lost or moved its input, ended a
    // playback); queued onto the recorder's thread.
    void deviceChanged();

private:
    int send(std::string_view command);
    int ask(std::string_view command, std::string& reply);
    int64_t number(std::string_view command);
    void report(Event event, const QString& text = {}, const QString& fileName = {});
    void endTake();
    void programmedStop();
    bool configure();
    qint64 steadyMs() const;
    // The device's failures in a window's step are reported, never shown.
    template <typename F> auto engine(F&& procedure);
    void watchDevice();
    // The save into `fileName` ran: a claim of that name is kept or given back.
    void settleClaim(const QString& fileName, bool saved);
    void releaseClaim();

    void saveInBackground(const QString& fileName);
    static std::string saveCommand(const QString& fileName);
    // Reports how a save ended; true when it wrote the file.
    bool saveEnded(int code, const QString& fileName);

    struct BackgroundSave {
        QString fileName;
        std::atomic<int> code{0};
        bool reported = false;
        std::jthread worker;
    };

    void encodeDuringTake();

    Parts m_parts;
    TakeSettings m_settings;
    RecordingCycle m_cycle;
    SignalWatch m_signal;
    SignalWatch m_microphoneSignal;
    bool m_microphoneReported = false;
    SignalWatch::Notice m_signalReported = SignalWatch::Notice::None;
    int64_t m_lengthSeen = 0;
    QDateTime m_startedAt;
    QDateTime m_stoppedAt;
    std::atomic<bool> m_deviceChanged{false};
    bool m_deviceStopped = false;
    bool m_open = false;
    bool cuts() const;
    const std::vector<TrackChange>* trackChanges() const;
    void followTracks(std::function<int64_t()> takeMs);
    std::unique_ptr<TrackWatch> m_tracks;
    QStringList m_savedFiles;
    QString m_cutFault;
    bool m_saved = false;
    bool m_empty = false;
    QString m_target;
    QString m_saveFault;
    NameClaim m_claim;
    bool m_claimed = false;                       // for this take
    std::unique_ptr<BackgroundSave> m_background; // last member: joined first
};

// Cuts the saved take `file` as `rules` keep it: the file itself shortened to
// what they keep, or one numbered file beside it per stretch of sound, the
// whole then removed. The files that hold the take afterwards, `file` alone
// when nothing is to be cut or no sound came; where a cut fails, `error` says
// why and the whole take stays in `file`.
// With `tracks` (at milliseconds of the take), a file per track instead, named
// and tagged from the player.
QStringList cutSavedTake(const QString& file, const SilenceRules& rules,
                         const std::vector<TrackChange>* tracks, QString& error);
