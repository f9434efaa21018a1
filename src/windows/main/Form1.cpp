/*
 * Runs the main recorder window: a Recorder owns the device and the take's cycle, a Scheduler runs
 * timed recordings, and the buttons start and stop takes, play, reset, save and open the help,
 * settings and schedule windows. Most handlers are numbered guarded steps inside a HandlerScope,
 * so the 200 ms status tick, the 100 ms meter tick and the device's change signal skip their work
 * while a handler, perhaps waiting in a box, still runs. showCycle turns each cycle change into
 * button states, meter and notices. Closing may keep the program in the tray or minimised while a
 * schedule is pending; closing ends in Form_Unload, which acts only once.
 */
#include "windows/main/Form1.h"

#include "windows/main/ExposureWatch.h"
#include "windows/main/LevelMeter.h"
#include "windows/main/LineByLineLabel.h"

#include "app/Clock.h"
#include "app/DateTimeText.h"
#include "app/Dialogs.h"
#include "app/RecorderState.h"
#include "app/ReportError.h"
#include "app/SaveTypes.h"
#include "engine/modWave.h"
#include "look/Look.h"
#include "look/Twips.h"
#include "recorder/Recorder.h"
#include "recorder/Scheduler.h"
#include "settings/SettingsStore.h"
#include "windows/help/Form3.h"
#include "windows/schedule/FormSchedule.h"
#include "windows/settings/Form2.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTime>
#include <QWindow>
#include <random>

namespace {

const QString StartText = QStringLiteral("Start Recording");
const QString StopText = QStringLiteral("Stop Recording");

// Boxes and labels write line breaks as CR LF; Qt wants LF.
QString forDisplay(QString text) {
    // CR LF is replaced before a lone CR, so "a\r\nb" gets one line break, not two; a CR left on
    // its own, as in "b\rc", then becomes LF as well.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

QFont arialBold(double points) {
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(points);
    font.setBold(true);
    return font;
}

// Seeded once, on the first call, with the seconds since midnight; each call draws a uniform value
// in [0, 1) from that shared generator. It is the default of m_services.random.
double timeOfDayRandom() {
    static std::mt19937 generator(
        static_cast<unsigned>(QTime::currentTime().msecsSinceStartOfDay() / 1000));
    return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

class HandlerScope {
public:
    // Raises m_handlerDepth for the scope's lifetime; copying is deleted so one scope never lowers
    // it twice. The ticks and the device's change signal test the depth to stay out of a handler
    // still running, for example one showing a box.
    explicit HandlerScope(int& depth) : m_depth(depth) { ++m_depth; }
    ~HandlerScope() { --m_depth; }
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;

private:
    int& m_depth;
};

// How soon a close or an ending that waits for a save looks again.
constexpr int AfterSaveMs = 50;
// How long what a schedule told stays in place of the countdown.
constexpr qint64 ScheduleNoticeMs = 60'000;

// xdg-open starts whatever the desktop names for folders, and with none it fails
// after Qt has already said it started: ask first whether anything is named.
bool openInFileManager(const QUrl& folder) {
    // With no xdg-open there is no desktop opener: the failure lets showSavedBox offer the path
    // instead.
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        return false;
    if (const QString mime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
        !mime.isEmpty()) {
        QProcess query;
        query.start(mime, {QStringLiteral("query"), QStringLiteral("default"),
                           QStringLiteral("inode/directory")});
        // An empty answer from xdg-mime means no application is named for folders; when xdg-mime
        // is absent, ends abnormally or takes over 3 s, the opener is tried anyway.
        if (query.waitForFinished(3000) && query.exitStatus() == QProcess::NormalExit &&
            query.readAllStandardOutput().trimmed().isEmpty())
            return false;
    }
    return QDesktopServices::openUrl(folder);
}

// Examples: 45 gives "45 s", a negative count "0 s", 125 "2 min 5 s", 100000 "27 h 46 min"; from
// 48 hours up only whole days show, so 172800 gives "2 days".
QString countdown(qint64 seconds) {
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(std::max<qint64>(0, seconds));
    if (seconds < 3600)
        return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
    if (seconds < 48 * 3600)
        return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg(seconds / 60 % 60);
    return QStringLiteral("%1 days").arg(seconds / 86400);
}

} // namespace

Form1::Form1(Services services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)) {
    // Each service the caller leaves empty gets the desktop's own here, so the rest of the class
    // calls them without checking.
    if (!m_services.random)
        m_services.random = timeOfDayRandom;
    if (!m_services.openHomePage)
        m_services.openHomePage = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    if (!m_services.openFolder)
        m_services.openFolder = openInFileManager;
    if (!m_services.trayAvailable)
        m_services.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    // The Recorder must exist before showCycle, which reads its cycle; its settings are those of
    // the store and RecorderState now, and configureDevice refreshes them later.
    Recorder::Parts take;
    take.device = modWave::sendToProgramDevice;
    m_recorder = new Recorder(std::move(take), chosenSettings(), this);
    connect(m_recorder, &Recorder::reported, this, [](const Recorder::Report& report) {
        if (report.event == Recorder::Event::DeviceFailed)
            showPlainBox(report.text);
    });
    // The device tells when it stops on its own: the window answers at once, not
    // at its next tick. Inside a handler the tick after it answers.
    connect(m_recorder, &Recorder::deviceChanged, this, [this] {
        // m_Timer2 is active only between Form_Load starting it and Form_Unload stopping it, so a
        // change signalled outside that span is ignored.
        if (m_handlerDepth == 0 && !m_unloaded && m_Timer2.isActive())
            Timer2_Timer();
    });
    buildLayout();
    buildKeyboard();
    showCycle();
    connect(&m_Timer2, &QTimer::timeout, this, &Form1::Timer2_Timer);
    connect(&m_Timer3, &QTimer::timeout, this, &Form1::Timer3_Timer);
    setDialogParent(this);

    Scheduler::Parts parts;
    parts.settingsFile = settingsFilePath();
    // The scheduler asks these when it needs them: windowBusy reports an unsaved take in this
    // window, and takeSettings reads the store and RecorderState afresh on each call, so it
    // follows the latest Settings.
    parts.windowBusy = [this] { return unsavedTake(); };
    parts.takeSettings = [] { return chosenSettings(); };
    m_scheduler = new Scheduler(std::move(parts), this);
    // A scheduler notice replaces the countdown line for ScheduleNoticeMs, one minute, and shows
    // at once rather than at the next second.
    connect(m_scheduler, &Scheduler::notice, this, [this](const QString& text) {
        m_scheduleNotice = text;
        m_scheduleNoticeUntil = nowMSecs() + ScheduleNoticeMs;
        showSchedule();
    });
    m_scheduleTimer.setObjectName(QStringLiteral("ScheduleTimer"));
    // Not started here: Form_Load starts it together with m_Timer2, unless the program already
    // ended during start-up.
    m_scheduleTimer.setInterval(1000);
    connect(&m_scheduleTimer, &QTimer::timeout, this, [this] {
        m_scheduler->tick();
        showSchedule();
    });
}

Form1::~Form1() = default;

void Form1::buildLayout() {
    setObjectName(QStringLiteral("Form1"));
    // Taller than the design by the line that names what is recorded.
    // Taller by the row of the level meter and the signal notice, by the notice of
    // an output that went away, and by the row of the schedule.
    // Taller again by the names of the meter's scale.
    setFixedSize(twips(8040), twips(7830));
    setFont(arialBold(9));
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    // Both helpers take geometry in twips and convert each value through twips(), so positions
    // keep the design's units.
    auto button = [this](const QString& name, const QString& text, int left, int top, int width,
                         int height) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setFont(arialBold(11.25));
        b->setGeometry(twips(left), twips(top), twips(width), twips(height));
        return b;
    };
    auto frame = [this](const QString& name, const QString& title, int left, int top, int width,
                        int height) {
        auto* f = new QGroupBox(title, this);
        f->setObjectName(name);
        f->setGeometry(twips(left), twips(top), twips(width), twips(height));
        return f;
    };

    PushButton1 =
        button(QStringLiteral("PushButton1"), QStringLiteral("Help"), 120, 120, 7800, 405);
    Frame4 = frame(QStringLiteral("Frame4"), QStringLiteral("Statistics"), 120, 630, 7800, 1815);
    StatisticsLabel = new LineByLineLabel(QStringLiteral(" "), Frame4);
    StatisticsLabel->setObjectName(QStringLiteral("StatisticsLabel"));
    // 1470 twips tall rather than the window's nominal 1320, so the stop time, the
    // seventh line, is not cut off.
    StatisticsLabel->setGeometry(twips(240), twips(300), twips(7320), twips(1470));
    StatisticsLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    StatisticsLabel->setToolTip(QStringLiteral("Information about the recording"));
    StatisticsLabel->setTextFormat(Qt::PlainText);

    Frame5 =
        frame(QStringLiteral("Frame5"),
              QStringLiteral("Starting position for play (in milliseconds)"), 120, 2520, 7800, 855);
    Slider1 = new QSlider(Qt::Horizontal, Frame5);
    Slider1->setObjectName(QStringLiteral("Slider1"));
    Slider1->setGeometry(twips(135), twips(315), twips(6240), twips(375));
    Slider1->setToolTip(QStringLiteral("You can choose a beginning for playing the recording"));
    // Until a take has length the slider runs 0..10; endTake and prepareForNextRecording set its
    // maximum, in milliseconds of the take. Arrow steps are 100 ms and page steps 500 ms.
    Slider1->setRange(0, 10);
    Slider1->setSingleStep(100);
    Slider1->setPageStep(500);
    Slider1->setTickPosition(QSlider::TicksBelow);
    SliderValueLabel = new QLabel(Frame5);
    SliderValueLabel->setObjectName(QStringLiteral("SliderValueLabel"));
    SliderValueLabel->setGeometry(twips(6435, 315, 1260, 375));
    SliderValueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    SliderValueLabel->setToolTip(QStringLiteral("Where playing starts, in seconds"));
    connect(Slider1, &QSlider::valueChanged, this, &Form1::showSliderValue);
    // Fills the label before the first move, reading "0.000 s".
    showSliderValue(0);

    PushButton3 = button(QStringLiteral("PushButton3"), StartText, 120, 3495, 7800, 405);
    PushButton4 =
        button(QStringLiteral("PushButton4"), QStringLiteral("Play"), 120, 4020, 3840, 405);
    PushButton2 =
        button(QStringLiteral("PushButton2"), QStringLiteral("Reset"), 4080, 4020, 3840, 405);
    PushButton6 =
        button(QStringLiteral("PushButton6"), QStringLiteral("Save"), 120, 4545, 3840, 405);
    PushButton7 =
        button(QStringLiteral("PushButton7"), QStringLiteral("Settings"), 4080, 4545, 3840, 405);

    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(twips(120), twips(5070), twips(7800), twips(255));
    Label1->setFrameShape(QFrame::Box);
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setAutoFillBackground(true);
    Label1->setBackgroundRole(QPalette::Base);

    SourceLabel = new QLabel(this);
    SourceLabel->setObjectName(QStringLiteral("SourceLabel"));
    SourceLabel->setGeometry(twips(120), twips(5430), twips(7800), twips(255));
    SourceLabel->setAlignment(Qt::AlignCenter);
    SourceLabel->setTextFormat(Qt::PlainText);
    SourceLabel->setToolTip(QStringLiteral("What is recorded; choose it in the settings"));

    LevelMeter1 = new LevelMeter(this);
    LevelMeter1->setObjectName(QStringLiteral("LevelMeter1"));
    LevelMeter1->setGeometry(twips(120, 5760, 5880, 405));
    LevelMeter1->setToolTip(
        QStringLiteral("Level of each channel, from -60 to 0 dBFS, with its recent peak; red at "
                       "the right end: it reached full scale and may be distorted (click to "
                       "clear)"));
    DropoutsLabel = new QLabel(this);
    DropoutsLabel->setObjectName(QStringLiteral("DropoutsLabel"));
    DropoutsLabel->setGeometry(twips(6120, 5760, 1800, 225));
    DropoutsLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    DropoutsLabel->setToolTip(
        QStringLiteral("Breaks in the audio: what the sound server did not deliver, and changes "
                       "of output; silence of the same length takes the place of what was lost"));
    // Hidden until showDropouts gets a count above 0.
    DropoutsLabel->hide();
    // Lines of wrapped plain text, hidden until they have something to say.
    auto notice = [this](const QString& name, const QRect& geometry,
                         Qt::Alignment vertical = Qt::AlignTop) {
        auto* l = new QLabel(this);
        l->setObjectName(name);
        l->setGeometry(geometry);
        l->setWordWrap(true);
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignLeft | vertical);
        l->hide();
        return l;
    };
    SignalNotice = notice(QStringLiteral("SignalNotice"), twips(120, 6225, 7800, 480));
    // Where the silence notice would be: it shows only while recording, this only after.
    SaveNotice = notice(QStringLiteral("SaveNotice"), twips(120, 6225, 7800, 480));
    OutputNotice = notice(QStringLiteral("OutputNotice"), twips(120, 6705, 7800, 480));
    ScheduleLabel =
        notice(QStringLiteral("ScheduleLabel"), twips(120, 7230, 6000, 480), Qt::AlignVCenter);
    // Plain weight, so a saved file's whole name fits on its line.
    ScheduleLabel->setFont(QFont(QStringLiteral("Arial"), 9));
    // The schedule row is the one notice always visible; showSchedule fills or empties its text.
    ScheduleLabel->show();
    PushButtonSchedule = button(QStringLiteral("PushButtonSchedule"), QStringLiteral("Schedule"),
                                6240, 7230, 1680, 405);
    PushButtonSchedule->setToolTip(
        QStringLiteral("Recordings that start and end on their own, once or again and again"));
    connect(PushButtonSchedule, &QPushButton::clicked, this, &Form1::PushButtonSchedule_Click);

    m_Timer2.setObjectName(QStringLiteral("Timer2"));
    m_Timer3.setObjectName(QStringLiteral("Timer3"));
    // m_Timer3 drives the level meter every 100 ms and runs only while recording or playing;
    // m_Timer2's 200 ms interval is set in Form_Load.
    m_Timer3.setInterval(100);

    connect(PushButton1, &QPushButton::clicked, this, &Form1::PushButton1_Click);
    connect(PushButton2, &QPushButton::clicked, this, &Form1::PushButton2_Click);
    connect(PushButton3, &QPushButton::clicked, this, &Form1::PushButton3_Click);
    // Play toggles: playOrStopPlaying chooses between starting and stopping playback by the cycle.
    connect(PushButton4, &QPushButton::clicked, this, &Form1::playOrStopPlaying);
    connect(PushButton6, &QPushButton::clicked, this, &Form1::PushButton6_Click);
    connect(PushButton7, &QPushButton::clicked, this, &Form1::PushButton7_Click);

    installPointerFeedback(this,
                           {PushButton1, PushButton2, PushButton3, PushButton4, PushButton6,
                            PushButton7, PushButtonSchedule},
                           {Frame4, Frame5});
}

void Form1::Form_Load() {
    // The scope covers all of start-up, so the device's change signal and the ticks stay out while
    // its boxes, such as the offer of left takes, are open.
    HandlerScope scope(m_handlerDepth);
    Guard guard(QStringLiteral("Form1.Form_Load"));
    guard.step(100, [&] { ApplySkin(this); });
    if (guard.test(104, [] {
            return modWave::FileExists(programFolder() + QStringLiteral("/HAND-M.CUR"));
        }))
        guard.step(106, [&] { loadHandCursor(this); });
    guard.step(108, [&] { drawHomePage(); });
    guard.step(124, [&] {
        setWindowTitle(QStringLiteral("Echotrap"));
        setWindowIcon(applicationIcon());
        ShortenTitle();
    });
    guard.step(126, [&] { m_recorder->openDevice(); });
    // The stored settings reach RecorderState as steps from 128 on, before the cycle is reset and
    // the device configured with them.
    LoadRecorderSettings(guard, 128);
    guard.step(138, [&] {
        m_recorder->resetCycle();
        showCycle();
    });
    guard.step(146, [&] { configureDevice(); });
    guard.step(147, [&] { offerLeftTakes(); });
    // Example: loaded at 10:00, the start becomes 10:15 and the stop 10:30; step 148 pairs the new
    // start with the stop held so far, and step 150 then replaces that stop.
    QDateTime start;
    guard.step(148, [&] {
        start = now().addSecs(15 * 60);
        m_recorder->setStartAndStop(start, m_recorder->stoppedAt());
    });
    guard.step(150, [&] { m_recorder->setStartAndStop(start, start.addSecs(15 * 60)); });
    guard.step(154, [] { RecorderState.RenamePending = false; });
    guard.step(156, [&] { m_Timer2.setInterval(200); });
    // Not when the program ended while a box of the start-up was open.
    guard.step(158, [&] {
        if (!m_unloaded) {
            m_Timer2.start();
            m_scheduleTimer.start();
        }
    });
    // The first tick at once, so the format and source lines show from the start.
    guard.step(159, [&] {
        QTimer::singleShot(0, this, [this] {
            if (!m_unloaded)
                Timer2_Timer();
        });
    });
    guard.step(160, [&] {
        QPalette p = Label1->palette();
        p.setColor(QPalette::Window, Qt::white);
        p.setColor(QPalette::Base, Qt::white);
        Label1->setPalette(p);
        Label1->setBackgroundRole(QPalette::Window);
    });
}

void Form1::drawHomePage() {
    // random() lies in [0, 1), so draw runs 1..100 and equals 7 only for values in [0.06, 0.07):
    // with a uniform source the home page opens on one start in a hundred.
    const int draw = static_cast<int>(m_services.random() * 100) + 1;
    if (draw == 7)
        m_services.openHomePage(QUrl(QStringLiteral(ECHOTRAP_HOME_PAGE)));
}

void Form1::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Minimising or restoring changes what can be seen, so the capture's pace follows it.
    if (event->type() == QEvent::WindowStateChange)
        captureAtWindowPace();
}

void Form1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_hiddenAway = false;
    // The watch is made at the first show that has a native window, since windowHandle() may be
    // null before; as a child of this object it stays through later hides.
    if (!m_exposure && windowHandle())
        m_exposure = new ExposureWatch(
            windowHandle(), [this] { captureAtWindowPace(); }, this);
    captureAtWindowPace();
}

void Form1::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_hiddenAway = true;
    captureAtWindowPace();
}

// Shown, the capture hands input over as often as the meter reads it; with
// nothing of the window to see, as seldom as the command line.
void Form1::captureAtWindowPace() {
    // Outside a recording there is no capture to pace; showCycle calls this again when a take
    // starts.
    if (!cycle().recording())
        return;
    const int fragmentMs = windowSeen() ? MeterFragmentMs : QuietFragmentMs;
    m_recorder->setPace(fragmentMs);
}

// Seen means shown, not minimised and exposed by the window system; without a native window only
// the first two count.
bool Form1::windowSeen() const {
    return !m_hiddenAway && !isMinimized() && (!windowHandle() || windowHandle()->isExposed());
}

void Form1::closeEvent(QCloseEvent* event) {
    // Closing the device would cut the save short: the close comes after it.
    if (modWave::SaveUnderWay()) {
        event->ignore();
        // Retries after AfterSaveMs, 50 ms, by closing again; each retry passes through this
        // handler from the top until no save is under way.
        QTimer::singleShot(AfterSaveMs, this, [this] { close(); });
        return;
    }
    // False when the user cancelled or chose to keep running in the background; the event is
    // already ignored then.
    if (!closeToBackground(event))
        return;
    // m_ending means endWithoutAsking has already dealt with the take, and m_unloaded means
    // Form_Unload has run: neither asks again.
    if (!m_ending && !m_unloaded && unsavedTake()) {
        HandlerScope scope(m_handlerDepth);
        if (!askToDiscard(QStringLiteral("Save it before closing?"), true,
                          QStringLiteral("close Echotrap"))) {
            event->ignore();
            return;
        }
    }
    // Unloading comes before the rest, so the device is closed and the settings written before the
    // help window closes and the application is told to quit.
    Form_Unload();
    event->accept();
    if (m_help)
        m_help->close();
    if (m_tray)
        m_tray->hide();
    QCoreApplication::quit();
}

bool Form1::schedulePending() const {
    // Pending means a scheduled take records now or a next start is known.
    return m_scheduler->recordingUntil() || m_scheduler->nextStart();
}

QString Form1::whenClosedText() const {
    // Asking the desktop costs a round trip: the row, shown every second, asks once.
    if (!m_trayAvailable)
        m_trayAvailable = m_services.trayAvailable();
    return *m_trayAvailable
               ? QStringLiteral("Records with the window closed if kept in the tray")
               : QStringLiteral("No tray here: records while the window is open or minimised");
}

// True when the close goes on; otherwise the event is ignored, and the window
// stays or went to the background.
bool Form1::closeToBackground(QCloseEvent* event) {
    // No question while ending, unloading or quitting from the tray menu, or with no schedule to
    // keep running for.
    if (m_ending || m_unloaded || m_quitting || !schedulePending())
        return true;
    const std::optional<QDateTime> next = m_scheduler->nextStart();
    const QString what = next ? QStringLiteral("The next scheduled recording starts ") +
                                    next->toString(QStringLiteral("ddd yyyy-MM-dd HH:mm:ss")) + u'.'
                              : QStringLiteral("A scheduled recording is recording now.");
    // Refreshes the cached answer, which the box's wording here and the schedule row's second line
    // both use.
    m_trayAvailable = m_services.trayAvailable();
    const bool tray = *m_trayAvailable;
    Dialogs::Answer answer = Dialogs::Answer::Cancel;
    {
        HandlerScope scope(m_handlerDepth);
        answer = dialogs().message(
            what +
                QStringLiteral("\r\nSchedules record only while Echotrap runs. Keep it running "
                               "in the background?\r\n") +
                (tray ? QStringLiteral("Yes: the window closes, and Echotrap stays as an icon in "
                                       "the tray, from which the window comes back.")
                      : QStringLiteral("Yes: this desktop has no tray, so the window is "
                                       "minimised instead.")) +
                QStringLiteral("\r\nNo: Echotrap quits, and the schedules wait until it runs "
                               "again."),
            QString(), Dialogs::Icon::None, Dialogs::Buttons::YesNoCancel);
    }
    // No lets the close go on, so the program quits; Yes and Cancel both ignore the event, and
    // only Yes moves the window away.
    if (answer == Dialogs::Answer::No)
        return true;
    event->ignore();
    if (answer == Dialogs::Answer::Yes)
        runInBackground();
    return false;
}

void Form1::runInBackground() {
    // The help or schedule window closing last must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    // Without a tray the window is only minimised, and its timers run on as before.
    if (!m_services.trayAvailable()) {
        showMinimized();
        return;
    }
    // The icon and its menu are made once and reused for every later trip to the background.
    if (!m_tray) {
        m_tray = new QSystemTrayIcon(applicationIcon(), this);
        m_tray->setObjectName(QStringLiteral("TrayIcon"));
        auto* menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("TrayMenu"));
        menu->addAction(QStringLiteral("Show Echotrap"), this, &Form1::showFromBackground);
        menu->addAction(QStringLiteral("Quit"), this, &Form1::quitFromBackground);
        m_tray->setContextMenu(menu);
        connect(m_tray, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (reason == QSystemTrayIcon::Trigger ||
                        reason == QSystemTrayIcon::DoubleClick)
                        showFromBackground();
                });
    }
    // The tooltip holds the schedule row's first line, the same text showSchedule keeps up to date
    // while the icon exists.
    m_tray->setToolTip(QStringLiteral("Echotrap: ") + ScheduleLabel->text().section(u'\n', 0, 0));
    m_tray->show();
    if (m_help)
        m_help->close();
    // hide() brings hideEvent, which drops the capture to the quiet pace.
    hide();
}

void Form1::showFromBackground() {
    showNormal();
    raise();
    activateWindow();
    // Back in the window, the icon goes; runInBackground shows it again on the next trip.
    if (m_tray)
        m_tray->hide();
}

void Form1::quitFromBackground() {
    // m_quitting is true only while this close runs, so closeToBackground lets it through without
    // asking; the unsaved-take question in closeEvent still applies.
    m_quitting = true;
    close();
    m_quitting = false;
}

void Form1::Form_Unload() {
    // Runs once: m_unloaded stops a second call and makes the handlers that test it stand down.
    if (m_unloaded)
        return;
    m_unloaded = true;
    // With m_Timer2 stopped, the device's change signal no longer calls Timer2_Timer, which
    // requires the timer active.
    m_Timer2.stop();
    m_scheduleTimer.stop();
    m_scheduler->finishNow();
    // Exit has no guard: a failure ends it quietly, as the program ends anyway.
    try {
        // One try block: a throw from closeDevice skips saving the settings and the pending
        // rename.
        m_recorder->closeDevice();
        SaveRecorderSettings();
        if (RecorderState.RenamePending)
            modWave::CompletePendingRename();
    } catch (const std::exception&) {
    }
}

bool Form1::unsavedTake() const {
    return m_recorder->unsavedTake();
}

const RecordingCycle& Form1::cycle() const {
    return m_recorder->cycle();
}

namespace {

// Example: Split with 5 seconds gives splitAtSilence true and a split gap of 5; Stop with 5 gives
// a stop after 5 seconds and no split; Record sets neither, though splitSilenceSeconds is copied
// in every case.
SilenceRules silenceRulesOf(const TakeRules& rules) {
    SilenceRules silence;
    silence.startOnSound = rules.startOnSound;
    silence.thresholdDb = rules.thresholdDb;
    if (rules.afterSilence == TakeRules::AfterSilence::Stop)
        silence.stopAfterSilenceSeconds = rules.silenceSeconds;
    silence.splitAtSilence = rules.afterSilence == TakeRules::AfterSilence::Split;
    silence.splitSilenceSeconds = rules.silenceSeconds;
    return silence;
}

} // namespace

// Builds the take's settings afresh on each call from two sources: the store for silence, tracks
// and the automatic save type, and RecorderState for format, source and file name.
TakeSettings Form1::chosenSettings() {
    TakeSettings t;
    const TakeRules rules = StoredTakeRules();
    t.silence = silenceRulesOf(rules);
    t.splitAtTracks = rules.splitAtTracks;
    t.rate = RecorderState.Rate;
    t.channels = RecorderState.Channels;
    t.bits = RecorderState.Resolution;
    t.recordDefaultInput = RecorderState.RecordDefaultInput;
    t.recordCall = RecorderState.RecordCall;
    t.programName = RecorderState.RecordProgramName;
    t.programBinary = RecorderState.RecordProgramBinary;
    t.automaticSave = RecorderState.WaveAutomaticSave;
    t.automaticSaveType = StoredSaveType(QStringLiteral("AutomaticSaveType"));
    // An empty folder, from a bare file name, means the current folder, which PushButton6_Click
    // sets to the folder last saved into by hand.
    t.folder = automaticSaveFolder(RecorderState.WaveFileName);
    return t;
}

void Form1::configureDevice() {
    // Settings first, so the device is configured with what is chosen now.
    m_recorder->setSettings(chosenSettings());
    m_recorder->configureDevice();
}

// True when the take may go: saved now, or discarded on the user's word. While
// recording, Save and Discard also stop it: the box says so, and what comes after.
bool Form1::askToDiscard(const QString& question, bool withSave, const QString& afterwards) {
    // How much would be lost; the box is asked outside any guarded step.
    int32_t milliseconds = 0;
    // A failing length query counts as 0, so the box still appears.
    try {
        milliseconds = m_recorder->heldLength();
    } catch (const std::exception&) {
    }
    // Example: 3725000 ms gives 1 hour and a time of 01:02:05, shown as "1:02:05"; the modulo
    // keeps a take over a day from wrapping QTime, and the hour count carries the rest.
    const QTime time = QTime(0, 0).addMSecs(milliseconds % (24 * 3600 * 1000));
    const QString length =
        QString::number(milliseconds / 3600000) + time.toString(QStringLiteral(":mm:ss"));
    QString text = QStringLiteral("The recording of %1 has not been saved.\r\n").arg(length);
    // The three-way wording appears only when Save is offered, a take is still recording and the
    // caller named what follows; otherwise the caller's question ends the text.
    if (withSave && cycle().recording() && !afterwards.isEmpty())
        text += QStringLiteral("Save: Stop and save the recording of %1, then %2.\r\n"
                               "Discard: Stop and discard it, then %2.\r\n"
                               "Cancel: Go on recording.")
                    .arg(length, afterwards);
    else
        text += question;
    const Dialogs::Answer answer = dialogs().message(text, QString(), Dialogs::Icon::Warning,
                                                     withSave ? Dialogs::Buttons::SaveDiscardCancel
                                                              : Dialogs::Buttons::DiscardCancel);
    if (answer == Dialogs::Answer::Discard)
        return true;
    if (answer != Dialogs::Answer::Save)
        return false;
    // A take still recording is stopped first, as Stop Recording would, so there is something to
    // save.
    if (cycle().recording())
        PushButton3_Click();
    PushButton6_Click();
    // Save answers with what takeSaved() reports after PushButton6_Click, whose dialog may have
    // been cancelled or whose save may have failed.
    return m_recorder->takeSaved();
}

// Ends the program without a question: the take is stopped and handed to endWithNobodyToAsk, the
// path it returns becomes the file-name setting, and close() then exit(0) finish.
void Form1::endWithoutAsking() {
    if (m_ending || m_unloaded)
        return;
    // The save under way finishes first, and what it wrote counts as saved.
    if (modWave::SaveUnderWay()) {
        QTimer::singleShot(AfterSaveMs, this, &Form1::endWithoutAsking);
        return;
    }
    // Set before anything else, so closeEvent skips its questions and a second call returns at
    // once.
    m_ending = true;
    HandlerScope scope(m_handlerDepth);
    setDialogsEnded(true);
    // No status tick runs from here on, so none reacts to the stop and save below.
    m_Timer2.stop();
    try {
        if (cycle().recording())
            PushButton3_Click();
        m_recorder->setSettings(chosenSettings());
        if (const QString saved = m_recorder->endWithNobodyToAsk(); !saved.isEmpty())
            RecorderState.WaveFileName = saved;
    } catch (const std::exception&) {
    }
    close();
    // Also leaves the loop of a box that was open; before the main loop runs,
    // main() sees ended().
    QCoreApplication::exit(0);
}

void Form1::offerLeftTakes() {
    // Each take left from an earlier run is offered in turn with Save and Discard only; a box
    // closed another way falls to the default case and keeps the take.
    for (Recorder::LeftTakeOffer& offer : m_recorder->leftTakes()) {
        switch (dialogs().message(offer.text, QString(), Dialogs::Icon::Warning,
                                  Dialogs::Buttons::SaveDiscard)) {
        case Dialogs::Answer::Save: {
            // Where it cannot be saved, the user chooses another place; a cancel keeps
            // the take for the next start.
            QString target = offer.name;
            int type = saveTypeOfName(target);
            // Loops until a save succeeds; each failure opens the save dialog from the last name
            // tried, and the chosen name gets its type's extension.
            while (!m_recorder->saveLeftTake(offer, target)) {
                const std::optional<QString> chosen =
                    dialogs().saveFileName(target, saveTypeFilter(), true, type);
                if (!chosen || chosen->isEmpty())
                    break;
                target = withSaveTypeExtension(*chosen, type);
            }
            if (offer.take.spool)
                m_recorder->keepLeftTake(offer);
            else
                showSavedBox({target});
            break;
        }
        case Dialogs::Answer::Discard:
            m_recorder->discardLeftTake(offer);
            break;
        default:
            // Neither saved nor discarded: offered again at the next start.
            m_recorder->keepLeftTake(offer);
            break;
        }
    }
}

void Form1::setSliderMaximum(int maximum) {
    Slider1->setMaximum(maximum);
}

void Form1::showCycle() {
    const RecordingCycle& c = cycle();
    PushButton3->setText(c.recording() ? StopText : StartText);
    // Enabled only when ready to record or while recording; its text says which click this is.
    PushButton3->setEnabled(c.readyToRecord() || c.recording());
    PushButton3->setToolTip(c.holdsTake() ? QStringLiteral("Reset readies the next recording")
                                          : QString());
    PushButton4->setEnabled(c.playAllowed());
    PushButton6->setEnabled(c.saveAllowed());

    const bool live = c.recording() || c.playing();
    // The meter starts once per live span: the test on m_Timer3 keeps a second call from resetting
    // its channels mid-take.
    if (live && !m_Timer3.isActive()) {
        // A call shows each side: what the computer plays above, the microphone below.
        const bool call = c.recording() && RecorderState.RecordCall &&
                          RecorderState.RecordProgramName.isEmpty() &&
                          RecorderState.RecordProgramBinary.isEmpty();
        // A call meters two rows, computer and microphone, whatever the format's channel count.
        LevelMeter1->setChannels(call ? 2 : RecorderState.Channels);
        m_meterShowsCall = call;
        m_microphoneChangeShown.clear();
        m_Timer3.start();
        captureAtWindowPace();
    } else if (!live && m_Timer3.isActive()) {
        m_Timer3.stop();
        LevelMeter1->clear();
        LevelMeter1->setChannels(RecorderState.Channels);
        m_meterShowsCall = false;
    }
    // Once not recording, every silence and waiting notice goes and the silence gate is dropped;
    // followTakeRules makes a new one at the next start.
    if (!c.recording()) {
        showSignalNotice(SignalWatch::Notice::None);
        showMicrophoneSilence(false);
        if (m_waitingShown) {
            SignalNotice->hide();
            m_waitingShown = false;
        }
        m_gate.reset();
    }
    if (c.readyToRecord())
        showDropouts(0);
    PushButton4->setText(c.playing() ? QStringLiteral("Stop playing") : QStringLiteral("Play"));
    PushButton4->setToolTip(c.playing() ? QStringLiteral("Stops playing; the recording is kept")
                                        : QStringLiteral("Plays the recording from the position "
                                                         "chosen on the slider"));
    PushButton4->setEnabled(c.playAllowed() || c.playing());
    // Replaces the holdsTake tooltip set above only when no take is held.
    if (!c.holdsTake())
        PushButton3->setToolTip(c.recording()
                                    ? QStringLiteral("Stops the recording")
                                    : QStringLiteral("Records what is chosen in Settings"));
    if (c.readyToRecord() || c.recording())
        SaveNotice->hide();
}

void Form1::Timer3_Timer() {
    // Inside a handler the device's time format may be half-way through a change.
    if (m_handlerDepth > 0)
        return;
    const modWave::CaptureSignal signal = m_recorder->watchSignal();
    // Levels are drawn only while the window can be seen, but dropouts and silence are followed
    // either way, so a hidden window still stops on silence.
    if (windowSeen()) {
        if (m_meterShowsCall && signal.call)
            LevelMeter1->setLevels(signal.computer, signal.microphone);
        else
            LevelMeter1->setLevels(signal.left, signal.right);
    }
    showDropouts(signal.dropouts);
    if (!cycle().recording())
        return;
    if (followSilence(std::max(signal.left, signal.right))) {
        // Stopped as the user would: the automatic save or the reminder follows.
        PushButton3_Click();
        return;
    }
    // While waiting for sound, or for a program that plays nothing, the silence warning is held
    // back, since those notices use its place.
    if (!m_waitingShown)
        showSignalNotice(m_programWaiting ? SignalWatch::Notice::None : m_recorder->signal());
    showMicrophoneSilence(m_recorder->microphoneSilent());
    if (m_meterShowsCall)
        showMicrophoneChange(modWave::CaptureNotice());
}

void Form1::followTakeRules() {
    const SilenceRules silence = m_recorder->settings().silence;
    m_thresholdDb = silence.thresholdDb;
    m_gate.reset();
    // A fresh gate for each take, timed from its start; with no silence rule any() is false, no
    // gate exists and followSilence returns false.
    if (silence.any()) {
        m_gate.emplace(silence);
        m_gateStartMs = steadyMSecs();
    }
}

bool Form1::followSilence(double peak) {
    if (!m_gate)
        return false;
    // The gate gets the peak and the milliseconds since the take began, on the steady clock, so a
    // change of wall time does not shift it.
    const bool stop = m_gate->feed(peak, steadyMSecs() - m_gateStartMs);
    const bool waiting = m_gate->waiting();
    if (waiting && !m_waitingShown) {
        showSignalNotice(SignalWatch::Notice::None);
        // Example: a threshold of -45 shows as "Waiting for sound above −45 dBFS", with a true
        // minus sign.
        SignalNotice->setText(QStringLiteral("Waiting for sound above %1 dBFS")
                                  .arg(QString::number(m_thresholdDb).replace(u'-', u'\u2212')));
        SignalNotice->show();
    } else if (!waiting && m_waitingShown) {
        SignalNotice->hide();
    }
    m_waitingShown = waiting;
    return stop;
}

// What is recorded, as the server names it; for one program also how many of its
// streams are recorded, and a notice while it plays nothing.
void Form1::showSource() {
    const QString name = modWave::CaptureSourceName();
    QString text = name.isEmpty() ? QString() : QStringLiteral("Source: ") + name;
    const bool program =
        !RecorderState.RecordProgramName.isEmpty() || !RecorderState.RecordProgramBinary.isEmpty();
    // Stream counts are asked only while recording one program; otherwise a default
    // ProgramActivity stands in the query's place.
    const modWave::ProgramActivity activity = program && cycle().recording()
                                                  ? modWave::QueryProgramActivity()
                                                  : modWave::ProgramActivity{};
    // Example: 1 adds " (1 stream recorded)", 3 adds " (3 streams recorded)", and 0 adds nothing.
    if (activity.streams == 1)
        text += QStringLiteral(" (1 stream recorded)");
    else if (activity.streams > 1)
        text += QStringLiteral(" (%1 streams recorded)").arg(activity.streams);
    SourceLabel->setText(text);
    showProgramNotice(name, activity.streams, activity.quits);
}

// In the silence warning's place, which it replaces while the program plays
// nothing; it asks nothing, and the recording goes on.
void Form1::showProgramNotice(const QString& name, int streams, int quits) {
    // Timer3_Timer reads m_programWaiting to hold back the silence warning while it is true.
    m_programWaiting = streams == 0;
    if (!m_programWaiting) {
        if (ProgramNotice)
            ProgramNotice->hide();
        return;
    }
    // Made on first need, at SignalNotice's place, and kept.
    if (!ProgramNotice) {
        ProgramNotice = new QLabel(this);
        ProgramNotice->setObjectName(QStringLiteral("ProgramNotice"));
        ProgramNotice->setGeometry(SignalNotice->geometry());
        ProgramNotice->setWordWrap(true);
        ProgramNotice->setTextFormat(Qt::PlainText);
        ProgramNotice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    showSignalNotice(SignalWatch::Notice::None);
    ProgramNotice->setText(
        quits > 0
            ? QStringLiteral("%1 has quit. Recording goes on: waiting for %1, which joins the "
                             "recording when it plays again.")
                  .arg(name)
            : QStringLiteral("Waiting for %1: it plays nothing now, and the recording holds "
                             "silence until it does.")
                  .arg(name));
    ProgramNotice->show();
}

void Form1::showSignalNotice(SignalWatch::Notice notice) {
    // An unchanged notice returns at once, as the meter tick calls this every 100 ms.
    if (notice == m_noticeShown)
        return;
    m_noticeShown = notice;
    // Either notice replaces the microphone's.
    m_microphoneNoticeShown = false;
    if (notice == SignalWatch::Notice::None) {
        SignalNotice->hide();
        return;
    }
    // Without a name from the server, the notice names the chosen kind of source.
    QString source = modWave::CaptureSourceName().trimmed();
    if (source.isEmpty())
        source = RecorderState.RecordDefaultInput ? QStringLiteral("the default input")
                                                  : QStringLiteral("what this computer plays");
    SignalNotice->setText(
        notice == SignalWatch::Notice::Silent
            ? QStringLiteral("Only silence from %1 for 5 seconds. Check that something is playing "
                             "and that it is not muted, or choose the other source in Settings.")
                  .arg(source)
            : QStringLiteral("No audio at all from %1 for 2 seconds: the sound server may be busy "
                             "or stuck. Check that it runs, or choose the other source in "
                             "Settings.")
                  .arg(source));
    SignalNotice->show();
}

// Below the notice about the whole take, which says more.
void Form1::showMicrophoneSilence(bool silent) {
    // Shown only when no notice about the whole take is up; on the way off the label is hidden
    // only if it is not showing such a notice.
    const bool show = silent && m_noticeShown == SignalWatch::Notice::None;
    if (show == m_microphoneNoticeShown)
        return;
    m_microphoneNoticeShown = show;
    if (show) {
        SignalNotice->setText(QStringLiteral("The microphone is silent: is it muted?"));
        SignalNotice->show();
    } else if (m_noticeShown == SignalWatch::Notice::None) {
        SignalNotice->hide();
    }
}

void Form1::showDropouts(int64_t dropouts) {
    // A repeated count returns early; a count above 0 shows the label and the device's notice, and
    // 0 hides both.
    if (dropouts == m_dropoutsShown)
        return;
    m_dropoutsShown = dropouts;
    DropoutsLabel->setText(QStringLiteral("Dropouts: %1").arg(dropouts));
    DropoutsLabel->setVisible(dropouts > 0);
    showOutputNotice(dropouts > 0 ? modWave::CaptureNotice() : QString());
}

// A call's microphone went away or came back: no dropout, the take goes on.
void Form1::showMicrophoneChange(const QString& notice) {
    // Every notice is remembered so a repeat is ignored, but only those about the microphone are
    // shown.
    if (notice == m_microphoneChangeShown)
        return;
    m_microphoneChangeShown = notice;
    if (!notice.startsWith(QStringLiteral("The microphone ")) &&
        !notice.startsWith(QStringLiteral("Recording the microphone ")))
        return;
    OutputNotice->setText(notice + u'.');
    OutputNotice->show();
}

// What went away while recording and what the take went on with; the device says
// it when it counts the gap as a dropout.
void Form1::showOutputNotice(const QString& notice) {
    if (notice.isEmpty()) {
        OutputNotice->hide();
        return;
    }
    // The device counts the switch itself as a dropout, though it may have lost
    // nothing: the notice says what that dropout was.
    OutputNotice->setText(notice + QStringLiteral(". This change of output counts as a dropout."));
    OutputNotice->show();
}

// The user's stop and the programmed stop end a take alike; their step numbers
// differ, and so does which way round the length is tested.
void Form1::endTake(Guard& guard, const EndSteps& steps, void (Recorder::*transition)()) {
    guard.step(steps.stop, [&] { m_recorder->stopDevice(); });
    guard.step(steps.cycle, [&] {
        (m_recorder->*transition)();
        showCycle();
    });
    // Both callers branch alike, an empty take to whenEmpty; only the test's question follows
    // which of whenEmpty and whenLength is numbered lower. With whenEmpty lower it asks whether
    // the held length is 0, and true leads to whenEmpty; with whenLength lower it asks whether the
    // length is above 0, and false leads to whenEmpty.
    const bool emptyFirst = steps.whenEmpty < steps.whenLength;
    if (guard.test(steps.lengthTest, [&] {
            const int32_t position = m_recorder->heldLength();
            return emptyFirst ? position == 0 : position > 0;
        }) == emptyFirst)
        guard.step(steps.whenEmpty, [&] {
            // An empty take keeps the slider at 0..10 and is held as empty; a take with length
            // sets the slider's end to that length in milliseconds.
            setSliderMaximum(10);
            m_recorder->holdTake(true);
        });
    else
        guard.step(steps.whenLength, [&] {
            setSliderMaximum(m_recorder->heldLength());
            m_recorder->holdTake(false);
        });
}

void Form1::PushButton3_Click() {
    HandlerScope scope(m_handlerDepth);
    Guard guard(QStringLiteral("Form1.PushButton3_Click"));
    // Step 100 decides between starting and stopping by the cycle as it is now.
    if (guard.test(100, [&] { return !cycle().recording(); })) {
        // Neither recording nor ready to record: the click does nothing.
        if (!cycle().readyToRecord())
            return;
        // Open, configure, record, then note the start and begin the take; followTakeRules comes
        // after configureDevice, so the gate uses the settings just given to the recorder.
        guard.step(108, [&] { m_recorder->openDevice(); });
        guard.step(110, [&] { configureDevice(); });
        bool started = true;
        guard.step(112, [&] { started = m_recorder->record(); });
        // The user has been told why; there is no take to stop, save or play.
        if (!started)
            return;
        guard.step(114, [&] { m_recorder->noteStart(); });
        guard.step(116, [&] { m_recorder->beginTake(); });
        guard.step(118, [&] { followTakeRules(); });
        guard.step(124, [&] { showCycle(); });
        return;
    }
    // A stop the cycle does not allow does nothing.
    if (!cycle().stopAllowed())
        return;
    endTake(guard, {128, 130, 136, 138, 140}, &Recorder::endRecording);
    guard.step(146, [&] { m_recorder->noteStop(); });
}

// Reset and Settings share these steps; only their numbers differ.
void Form1::prepareForNextRecording(Guard& guard, int first, int configureStep) {
    // Reset numbers these from 100 and Settings from 104; the settings load starts 16 after first,
    // and the configure step takes the caller's own number.
    guard.step(first, [&] { setSliderMaximum(10); });
    guard.step(first + 2, [&] { Slider1->setValue(0); });
    guard.step(first + 4, [&] { Slider1->update(); });
    // Used during a recording this ends it: the button offers a new start.
    guard.step(first + 6, [&] {
        m_recorder->resetCycle();
        showCycle();
    });
    // The device is reopened before the settings load and configured only after it, with what was
    // loaded.
    guard.step(first + 14, [&] { m_recorder->openDevice(); });
    LoadRecorderSettings(guard, first + 16);
    guard.step(configureStep, [&] { configureDevice(); });
}

void Form1::PushButton2_Click() {
    HandlerScope scope(m_handlerDepth);
    Guard guard(QStringLiteral("Form1.PushButton2_Click"));
    // Only Discard and Cancel are offered here, so Reset goes on only after a Discard.
    if (unsavedTake() && !askToDiscard(QStringLiteral("Discard it?"), false))
        return;
    prepareForNextRecording(guard, 100, 136);
    // A pending rename is completed before the next take, then its flag and the short name are
    // cleared.
    if (guard.test(138, [] { return RecorderState.RenamePending; })) {
        guard.step(140, [] { modWave::CompletePendingRename(); });
        guard.step(142, [] { RecorderState.RenamePending = false; });
        guard.step(144, [] { RecorderState.SaveShortName.clear(); });
    }
}

void Form1::Timer2_Timer() {
    // Skipped while any handler runs; the next tick does the work.
    if (m_handlerDepth > 0)
        return;
    HandlerScope scope(m_handlerDepth);
    Guard guard(QStringLiteral("Form1.Timer2_Timer"));
    QString times;
    guard.step(100, [&] { times = startAndStopText(); });
    guard.step(102, [&] { m_recorder->buildStatistics(); });
    // While a take is held, the statistics gain the save mode and the start and stop times.
    if (guard.test(104, [&] { return cycle().holdsTake(); })) {
        guard.step(106,
                   [] { RecorderState.StatisticsText += QStringLiteral("Programmed recording"); });
        if (guard.test(108, [] { return RecorderState.WaveAutomaticSave; }))
            guard.step(110,
                       [] { RecorderState.StatisticsText += QStringLiteral(" (automatic save)"); });
        else
            guard.step(112,
                       [] { RecorderState.StatisticsText += QStringLiteral(" (manual save)"); });
        guard.step(114,
                   [&] { RecorderState.StatisticsText += QStringLiteral("\r\n\r\n") + times; });
    }
    guard.step(116, [&] { StatisticsLabel->setText(forDisplay(RecorderState.StatisticsText)); });
    guard.step(118, [&] { m_recorder->queryMode(); });
    guard.step(120, [&] { Label1->setText(RecorderState.CaptureMode); });
    guard.step(121, [&] { showSource(); });
    // A playback that reached its end leaves the device stopped: Play works again.
    guard.step(122, [&] {
        // Only a playback that reached its end with the device stopped returns to the Play state;
        // stopPlaying handles the user's stop.
        if (cycle().playing() && m_recorder->deviceStopped() && m_recorder->playbackEnded())
            showCycle();
    });
    // The device stopped recording on its own (server gone, disk full): stop
    // as the user would, so the programmed stop saves or reminds, and say why.
    // A device that stopped before anything arrived never recorded: the start failed,
    // and there is nothing to keep, save or claim as saved.
    Recorder::OwnStop stop = Recorder::OwnStop::None;
    if (guard.test(124, [&] {
            stop = m_recorder->stoppedOnItsOwn();
            return stop != Recorder::OwnStop::None;
        })) {
        // whyItStopped is read before startFailed changes the recorder's state, and the box comes
        // in its own step after showCycle has updated the buttons.
        if (stop == Recorder::OwnStop::NeverStarted) {
            QString why;
            guard.step(125, [&] {
                why = m_recorder->whyItStopped(stop);
                m_recorder->startFailed();
                showCycle();
            });
            guard.step(126, [&] { showPlainBox(why); });
        } else {
            guard.step(125, [&] { PushButton3_Click(); });
            guard.step(126, [&] { showPlainBox(m_recorder->whyItStopped(stop)); });
        }
    }
    // Most ticks return here; only a due programmed stop goes on.
    if (!guard.test(146, [&] { return m_recorder->programmedStopDue(); }))
        return;
    // The take is finished before anything is saved or shown, so no tick repeats this.
    endTake(guard, {148, 150, 156, 160, 158}, &Recorder::finishTake);
    if (guard.test(166, [&] {
            // Settings are read again first, so a change to automatic saving since the take began
            // counts.
            m_recorder->setSettings(chosenSettings());
            return m_recorder->settings().automaticSave;
        })) {
        // The target goes into WaveFileName first, so the save writes there and the setting then
        // names the last file saved.
        guard.step(168, [&] { RecorderState.WaveFileName = m_recorder->automaticSaveTarget(); });
        bool saved = false;
        guard.step(176, [&] {
            setBusyPointer(this, true);
            saved = m_recorder->saveTake(RecorderState.WaveFileName);
            setBusyPointer(this, false);
        });
        // A failed save has shown its own box; claiming success would lose the recording.
        if (saved) {
            guard.step(178, [&] { showSavedBox(m_recorder->savedFiles()); });
        }
    } else {
        guard.step(184, [] {
            showPlainBox(QStringLiteral("Recording is ready\r\nDon't forget to save recording..."));
        });
    }
}

QString Form1::startAndStopText() {
    const QDateTime start = m_recorder->startedAt();
    const QDateTime stop = m_recorder->stoppedAt();
    TimesText current{start.date(), stop.date(), start.time(), stop.time(), QLocale(), {}};
    TimesText& last = m_timesText;
    // The text is rebuilt only when a date, a time or the default locale differs from the cached
    // one, or nothing is cached yet; otherwise each 200 ms tick reuses it.
    if (last.text.isEmpty() || current.startDate != last.startDate ||
        current.stopDate != last.stopDate || current.startTime != last.startTime ||
        current.stopTime != last.stopTime || current.locale != last.locale) {
        current.text = QStringLiteral("Start time:  ") + dateTimeText(start, current.locale) +
                       QStringLiteral("\r\nStop time:  ") + dateTimeText(stop, current.locale);
        last = std::move(current);
    }
    return last.text;
}

void Form1::PushButton4_Click() {
    HandlerScope scope(m_handlerDepth);
    Guard guard(QStringLiteral("Form1.PushButton4_Click"));
    if (!cycle().playAllowed())
        return;
    // Plays from the slider's value, in milliseconds of the take.
    guard.step(102, [&] { m_recorder->play(Slider1->value()); });
    guard.step(106, [&] { showCycle(); });
}

void Form1::PushButton6_Click() {
    HandlerScope scope(m_handlerDepth);
    Guard guard(QStringLiteral("Form1.PushButton6_Click"));
    if (!cycle().saveAllowed())
        return;
    QString proposed;
    guard.step(110, [&] {
        // The name the automatic save would write, without its type's ending.
        proposed = QFileInfo(Recorder::automaticSaveName(m_recorder->startedAt(),
                                                         m_recorder->stoppedAt(), 0))
                       .completeBaseName();
    });
    std::optional<QString> chosen;
    // The dialog starts from the type stored under SaveDialogType.
    int type = StoredSaveType(QStringLiteral("SaveDialogType"));
    guard.step(128,
               [&] { chosen = dialogs().saveFileName(proposed, saveTypeFilter(), true, type); });
    // Cancel writes nothing.
    if (!chosen || chosen->isEmpty())
        return;
    // The proposed names hold dots of the date: only a type's own ending counts.
    *chosen = withSaveTypeExtension(*chosen, type);
    // The type stored is the one the final name's extension names, so the next dialog starts from
    // it.
    guard.step(129, [&] {
        WriteSetting(QStringLiteral("SaveDialogType"),
                     saveTypes()[size_t(saveTypeOfName(*chosen))].name);
    });
    guard.step(130, [&] {
        // An automatic save under a bare file name goes where the user last saved by hand.
        QDir::setCurrent(QFileInfo(*chosen).absolutePath());
    });
    bool saved = false;
    guard.step(132, [&] {
        setBusyPointer(this, true);
        saved = m_recorder->saveTake(*chosen);
        setBusyPointer(this, false);
    });
    // Only a successful save shows the notice under the meter.
    if (saved)
        guard.step(134, [&] { showSaveNotice(m_recorder->savedFiles()); });
}

void Form1::PushButton7_Click() {
    HandlerScope scope(m_handlerDepth);
    Guard guard(QStringLiteral("Form1.PushButton7_Click"));
    // A take that would be lost is asked about as Reset and closing do.
    if (unsavedTake()) {
        if (!askToDiscard(QStringLiteral("Save it before opening the settings?"), true,
                          QStringLiteral("open Settings")))
            return;
    } else {
        // With no take at risk, an OK and Cancel box is still asked before the device is reset.
        Dialogs::Answer answer = Dialogs::Answer::Cancel;
        guard.step(100, [&] {
            answer = dialogs().message(QStringLiteral("If you continue your data will be lost!"),
                                       QString(), Dialogs::Icon::None, Dialogs::Buttons::OkCancel);
        });
        if (answer != Dialogs::Answer::Ok)
            return;
    }
    // Settings numbers: steps from 104, the settings load from 120 and the configure step at 138.
    prepareForNextRecording(guard, 104, 138);
    // The settings window stops the ticks: the window shows the new device's state now.
    guard.step(139, [&] {
        m_recorder->buildStatistics();
        StatisticsLabel->setText(forDisplay(RecorderState.StatisticsText));
        m_recorder->queryMode();
        Label1->setText(RecorderState.CaptureMode);
    });
    // Modal: the steps after it run once the settings window has closed.
    guard.step(140, [&] { Form2::showModal(this); });
    // What was chosen reaches the device now, so the window shows it before a recording.
    guard.step(142, [&] { configureDevice(); });
    guard.step(144, [&] { showStatusLines(); });
}

void Form1::PushButton1_Click() {
    HandlerScope scope(m_handlerDepth);
    Guard guard(QStringLiteral("Form1.PushButton1_Click"));
    guard.step(100, [&] {
        // One help window at a time: created on the first click and placed beside this window,
        // then only shown, raised and activated again.
        if (!m_help) {
            m_help = new Form3(this);
            m_help->setAttribute(Qt::WA_DeleteOnClose);
            m_help->placeBeside(this);
        }
        m_help->show();
        m_help->raise();
        m_help->activateWindow();
    });
}

Form3* Form1::helpWindow() const {
    return m_help;
}

FormSchedule* Form1::scheduleWindow() const {
    return m_scheduleWindow;
}

void Form1::PushButtonSchedule_Click() {
    // Created once, with the store's path, so it edits the same file the scheduler was given.
    if (!m_scheduleWindow) {
        m_scheduleWindow = new FormSchedule(settingsFilePath(), this);
        m_scheduleWindow->setAttribute(Qt::WA_DeleteOnClose);
        m_scheduleWindow->setWindowIcon(applicationIcon());
        m_scheduleWindow->setBackgroundText(
            m_services.trayAvailable()
                ? QStringLiteral("Schedules record while Echotrap runs: closing its window with a "
                                 "schedule to come asks whether to keep it running as an icon in "
                                 "the tray.")
                : QStringLiteral("Schedules record while Echotrap runs. This desktop has no tray: "
                                 "closing the window with a schedule to come keeps it minimised "
                                 "instead."));
    }
    m_scheduleWindow->show();
    m_scheduleWindow->raise();
    m_scheduleWindow->activateWindow();
}

void Form1::showSchedule() {
    QString text;
    // First match wins: a scheduler notice younger than a minute, then schedules run by another
    // process, then a scheduled take recording now, then the next start. Example: recording until
    // 14:30:00 with 125 s to go shows "Recording on schedule until 14:30:00 (2 min 5 s left)".
    if (!m_scheduleNotice.isEmpty() && nowMSecs() < m_scheduleNoticeUntil) {
        text = m_scheduleNotice;
    } else if (const std::optional<qint64> other = m_scheduler->runBy()) {
        text = QStringLiteral("Schedules are run by Echotrap (process %1)").arg(*other);
    } else if (const std::optional<QDateTime> until = m_scheduler->recordingUntil()) {
        text = QStringLiteral("Recording on schedule until ") +
               until->toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(" (") +
               countdown(now().secsTo(*until)) + QStringLiteral(" left)");
    } else if (const std::optional<QDateTime> next = m_scheduler->nextStart()) {
        text = QStringLiteral("Next scheduled recording: ") +
               next->toString(QStringLiteral("ddd yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" (in ") +
               countdown(now().secsTo(*next)) + u')';
    }
    // The second line, on what closing does, appears only under some text and with a schedule
    // pending.
    if (!text.isEmpty() && schedulePending())
        text += u'\n' + whenClosedText();
    // Written only on change, since this runs every second; the tray tooltip gets the first line.
    if (ScheduleLabel->text() != text) {
        ScheduleLabel->setText(text);
        ScheduleLabel->setToolTip(text);
        if (m_tray)
            m_tray->setToolTip(QStringLiteral("Echotrap: ") + text.section(u'\n', 0, 0));
    }
}

void Form1::playOrStopPlaying() {
    if (cycle().playing())
        stopPlaying();
    else
        PushButton4_Click();
}

void Form1::stopPlaying() {
    HandlerScope scope(m_handlerDepth);
    Guard guard(QStringLiteral("Form1.stopPlaying"));
    if (!cycle().playing())
        return;
    // The device stops before the cycle is told and showCycle redraws the buttons.
    guard.step(100, [&] { m_recorder->stopDevice(); });
    guard.step(102, [&] {
        m_recorder->playbackEnded();
        showCycle();
    });
}

// Writes the statistics and source lines at once, as PushButton7_Click needs them before the next
// tick.
void Form1::showStatusLines() {
    m_recorder->buildStatistics();
    StatisticsLabel->setText(forDisplay(RecorderState.StatisticsText));
    const QString name = modWave::CaptureSourceName();
    SourceLabel->setText(name.isEmpty() ? QString() : QStringLiteral("Source: ") + name);
}

void Form1::showSavedBox(const QStringList& files) {
    // files must hold at least one name: the first file's folder is the one Open Folder opens.
    const QString folder = QFileInfo(files.front()).absolutePath();
    QString text = QStringLiteral("Recording has been saved\r\nFilename: ") +
                   files.join(QStringLiteral("\r\n"));
    if (!m_recorder->cutFault().isEmpty())
        text += QStringLiteral("\r\nIt is kept whole, not cut at its silences: ") +
                m_recorder->cutFault();
    // Returns unless the user chose Open Folder and the opener failed; only then is the path
    // offered in a text field.
    if (dialogs().savedMessage(text, folder) != Dialogs::Answer::OpenFolder ||
        m_services.openFolder(QUrl::fromLocalFile(folder)))
        return;
    // The path in a text field, where it can be selected and copied.
    dialogs().prompt(QStringLiteral("Open Folder"),
                     QStringLiteral("No file manager is installed to open the folder.\n"
                                    "Its path, to copy:"),
                     QDir::toNativeSeparators(folder));
}

void Form1::showSaveNotice(const QStringList& files) {
    const QFileInfo file(files.front());
    // Example: three files, the first take.wav, give "Saved take.wav and 2 more in" and the
    // folder; one file gives its name alone. The tooltip holds the first file's full path.
    SaveNotice->setText(
        QStringLiteral("Saved %1 in %2")
            .arg(files.size() == 1
                     ? file.fileName()
                     : QStringLiteral("%1 and %2 more").arg(file.fileName()).arg(files.size() - 1),
                 QDir::toNativeSeparators(file.absolutePath())));
    SaveNotice->setToolTip(QDir::toNativeSeparators(file.absoluteFilePath()));
    SaveNotice->show();
}

void Form1::showSliderValue(int milliseconds) {
    // Example: 1234 ms reads "1.234 s" and 5 ms "0.005 s"; the remainder is padded to three
    // digits.
    SliderValueLabel->setText(QStringLiteral("%1.%2 s")
                                  .arg(milliseconds / 1000)
                                  .arg(milliseconds % 1000, 3, 10, QLatin1Char('0')));
}

void Form1::buildKeyboard() {
    PushButton1->setToolTip(QStringLiteral("Shows how to record, play, save and schedule"));
    PushButton2->setToolTip(QStringLiteral("Discards the recording and readies the next one"));
    PushButton6->setToolTip(QStringLiteral("Saves the recording in a file you choose (Ctrl+S)"));
    PushButton7->setToolTip(
        QStringLiteral("Chooses the format, what is recorded and how recordings are saved"));
    // StrongFocus puts the buttons and the slider in the tab order as well as taking focus on
    // click.
    for (QPushButton* b :
         {PushButton1, PushButton2, PushButton3, PushButton4, PushButton6, PushButton7})
        b->setFocusPolicy(Qt::StrongFocus);
    Slider1->setFocusPolicy(Qt::StrongFocus);
    pressButtonsOnReturn(this);
    // The platform's Save keys call the Save handler, which does nothing unless the cycle allows
    // saving.
    auto* save = new QShortcut(QKeySequence::Save, this);
    connect(save, &QShortcut::activated, this, &Form1::PushButton6_Click);
}
