#pragma once

#include "app/RecordingCycle.h"
#include "app/SignalWatch.h"
#include "recorder/Recorder.h"
#include "recorder/SoundGate.h"

#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

class Guard;
class QGroupBox;
class QLabel;
class ExposureWatch;
class LevelMeter;
class LineByLineLabel;
class QPushButton;
class QSlider;
class QSystemTrayIcon;
class Form3;
class FormSchedule;
class Scheduler;

// Chance and the shell are reached through these, so tests control them.
struct Form1Services {
    std::function<double()> random;                // uniform in [0, 1)
    std::function<void(const QUrl&)> openHomePage; // the desktop's browser
    // The desktop's file manager; false when there is none to open the folder.
    std::function<bool(const QUrl&)> openFolder = {};
    // Whether the desktop has a tray for the program's icon.
    std::function<bool()> trayAvailable = {};
};

// The main window: start-up and exit, the recording commands and the status timer.
class Form1 : public QWidget {
public:
    using Services = Form1Services;

    explicit Form1(Services services = {}, QWidget* parent = nullptr);
    ~Form1() override;

    void Form_Load();
    void Form_Unload();
    // The session ends the program with nobody to ask (signal, logout): boxes close,
    // the automatic save runs where it would have, a take not saved is kept for the
    // next start, and the program ends as closing would. A save under way finishes
    // first; so does it before a close.
    void endWithoutAsking();
    bool ended() const { return m_unloaded; }
    // Schedules go on with the window out of sight: as an icon in the tray, from
    // which the window comes back, or minimised where the desktop has no tray.
    void runInBackground();
    QSystemTrayIcon* trayIcon() const { return m_tray; }
    // What happens to schedules when the window closes, in a line of its own.
    QString whenClosedText() const;

    void PushButton3_Click(); // Start Recording / Stop Recording
    void PushButton2_Click(); // Reset
    void Timer2_Timer();
    // While recording or playing: the level meter, the silence notice and dropouts.
    void Timer3_Timer();
    void PushButton4_Click(); // Play
    void PushButton6_Click(); // Save
    void PushButton7_Click(); // Settings
    void PushButton1_Click(); // Help
    void PushButtonSchedule_Click();
    // The Play button: plays, or while playing stops the playback and keeps the take.
    void playOrStopPlaying();
    void stopPlaying();

    bool readyToRecord() const { return cycle().readyToRecord(); }
    bool stopAllowed() const { return cycle().stopAllowed(); }
    bool playAllowed() const { return cycle().playAllowed(); }
    bool saveAllowed() const { return cycle().saveAllowed(); }
    const RecordingCycle& cycle() const;
    // The take below the window: the handlers forward to it and show what it reports.
    Recorder& recorder() { return *m_recorder; }
    QTimer& timer() { return m_Timer2; }
    QTimer& meterTimer() { return m_Timer3; }
    Form3* helpWindow() const;
    FormSchedule* scheduleWindow() const;
    Scheduler& scheduler() { return *m_scheduler; }
    QTimer& scheduleTimer() { return m_scheduleTimer; }

    // The settings the store holds, as a take is given them.
    static TakeSettings chosenSettings();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Shown, hidden, minimised or not exposed: the capture's pace follows
    // (captureAtWindowPace).
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildLayout();
    void drawHomePage();
    void setSliderMaximum(int maximum);
    void prepareForNextRecording(Guard& guard, int firstStep, int configureStep);
    struct EndSteps {
        int stop, cycle, lengthTest, whenEmpty, whenLength;
    };
    void endTake(Guard& guard, const EndSteps& steps, void (Recorder::*transition)());
    void configureDevice();
    // The buttons' caption and what they accept follow the cycle.
    void showCycle();
    void captureAtWindowPace();
    bool windowSeen() const;
    QString startAndStopText();
    void showSignalNotice(SignalWatch::Notice notice);
    void showMicrophoneSilence(bool silent);
    void showMicrophoneChange(const QString& notice);
    // Start on sound, stop after silence: the take's level through the gate the
    // command line uses; true once the take should stop.
    bool followSilence(double peak);
    void followTakeRules();
    void showDropouts(int64_t dropouts);
    void showSource();
    void showProgramNotice(const QString& name, int streams, int quits);
    void showOutputNotice(const QString& notice);
    void offerLeftTakes();
    // The next scheduled take and its countdown, or what a schedule last told.
    void showSchedule();
    // The format and source lines of the settings in use, without waiting for a tick.
    void showStatusLines();
    // The box that tells of a saved file, with a button that opens its folder.
    void showSavedBox(const QStringList& files);
    void showSaveNotice(const QStringList& files);
    void showSliderValue(int milliseconds);
    void buildKeyboard();
    // Recording, or holding a take no save has written yet.
    bool unsavedTake() const;
    bool askToDiscard(const QString& question, bool withSave, const QString& afterwards = {});
    bool schedulePending() const;
    // Asked when the window closes with a schedule to come; false keeps the window.
    bool closeToBackground(QCloseEvent* event);
    void showFromBackground();
    void quitFromBackground();

    Services m_services;

    QPushButton* PushButton1 = nullptr;
    QGroupBox* Frame4 = nullptr;
    LineByLineLabel* StatisticsLabel = nullptr;
    QGroupBox* Frame5 = nullptr;
    QSlider* Slider1 = nullptr;
    QPushButton* PushButton3 = nullptr;
    QPushButton* PushButton4 = nullptr;
    QPushButton* PushButton2 = nullptr;
    QPushButton* PushButton6 = nullptr;
    QPushButton* PushButton7 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* SourceLabel = nullptr;
    LevelMeter* LevelMeter1 = nullptr;
    QLabel* DropoutsLabel = nullptr;
    QLabel* SignalNotice = nullptr;
    QLabel* ScheduleLabel = nullptr;
    QPushButton* PushButtonSchedule = nullptr;
    QLabel* SaveNotice = nullptr;
    QLabel* SliderValueLabel = nullptr;
    QLabel* ProgramNotice = nullptr; // made when first needed
    // Recording one program that plays nothing now: no silence warning.
    bool m_programWaiting = false;
    // What the take does with silence, as Settings held it at its start.
    std::optional<SoundGate> m_gate;
    qint64 m_gateStartMs = 0; // on the steady clock
    bool m_waitingShown = false;
    double m_thresholdDb = -45;
    QLabel* OutputNotice = nullptr;
    QTimer m_Timer2;
    QTimer m_Timer3;
    Recorder* m_recorder = nullptr;
    bool m_hiddenAway = false; // hidden after being shown
    ExposureWatch* m_exposure = nullptr;
    SignalWatch::Notice m_noticeShown = SignalWatch::Notice::None;
    bool m_microphoneNoticeShown = false;
    bool m_meterShowsCall = false;
    QString m_microphoneChangeShown;
    int64_t m_dropoutsShown = 0;
    QPointer<Form3> m_help;
    QPointer<FormSchedule> m_scheduleWindow;
    // Its own timer, which a box open in the window does not hold up.
    QTimer m_scheduleTimer;
    Scheduler* m_scheduler = nullptr;
    QString m_scheduleNotice;
    qint64 m_scheduleNoticeUntil = 0;

    // Formatting the two times was a third of each tick, and they seldom change.
    struct TimesText {
        QDate startDate, stopDate;
        QTime startTime, stopTime;
        QLocale locale;
        QString text;
    } m_timesText;

    // A modal box lets ticks and clicks run inside a handler; a tick that arrives
    // then does nothing, so boxes cannot pile up.
    int m_handlerDepth = 0;
    bool m_unloaded = false;
    bool m_ending = false;
    QSystemTrayIcon* m_tray = nullptr;
    mutable std::optional<bool> m_trayAvailable;
    bool m_quitting = false; // the tray's Quit: no question about the background
};
