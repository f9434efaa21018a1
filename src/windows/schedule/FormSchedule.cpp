/*
 * Edits the list of scheduled recordings kept in an INI settings file. load() reads the schedules
 * into m_schedules and gives each one a describe() line in the list. Add, Replace and Remove each
 * call reloadIfChanged() first, so they work on what the file holds now; they then change
 * m_schedules, and store() writes it back and loads it again. fromFields() turns the form into a
 * Schedule, or puts the first problem in ProblemLabel. showSelected() does the reverse whenever
 * the list's current row changes. A one-second timer reloads when the file's modification time has
 * moved, and rebuilds the program entries of the source box, which follow its three fixed entries.
 */
#include "windows/schedule/FormSchedule.h"

#include "app/Autostart.h"
#include "app/SaveTypes.h"
#include "engine/modWave.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace {

// Label i names checkbox Weekday[i], which fromFields() and showSelected() map one to one onto
// s.weekdays[i], so the two orders must match.
const char* const DayLabels[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// Compared with cboRepeat->currentIndex(), so the values must follow its items: Once, Daily, On
// these days.
enum RepeatChoice { Never, Daily, OnDays };
// Stored as the KindRole data of every cboSource item. The first three also equal the indexes of
// the fixed items, which selectSource() relies on when it sets the current index to one of them.
// OneProgram is never used as an index; it marks each program entry.
enum SourceKind { WhatIsPlayed, DefaultInput, Call, OneProgram };
// The list of sources: the fixed choices, then one entry per program.
constexpr int FirstProgram = 3;

// Each rate becomes a cboRate item with the rate as its data. A schedule whose rate is not listed
// shows the first item, 48000, in showSelected().
constexpr int Rates[] = {48000, 44100, 22050, 11025, 8000, 6000};

// addItem(text, data) and currentData() use Qt::UserRole by default, so the kind passed to
// addItem() for the fixed entries is the KindRole data.
constexpr int KindRole = Qt::UserRole;
constexpr int NameRole = Qt::UserRole + 1;
constexpr int BinaryRole = Qt::UserRole + 2;

// Hours do not wrap at 24: 90061 s gives 25:01:01. The result is in the clock form parseLength()
// accepts, so a length shown by showSelected() reads back as the same number of seconds.
QString clockText(qint64 seconds) {
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// The weekday name after the date lets the chosen day be checked against the repeat days.
QDateEdit* dateEdit(QWidget* parent, const char* name, const QDate& date) {
    auto* edit = new QDateEdit(date, parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd ddd"));
    return edit;
}

// A plain line edit rather than a time editor: its text goes through parseTime(), which also
// accepts hours and minutes without seconds.
QLineEdit* timeEdit(QWidget* parent, const char* name, const QTime& time) {
    auto* edit = new QLineEdit(time.toString(QStringLiteral("HH:mm:ss")), parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setPlaceholderText(QStringLiteral("HH:MM:SS"));
    edit->setMaximumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("000:00:000")));
    return edit;
}

// Falls back to the home folder when the platform reports no music folder or that folder does not
// exist.
QString defaultFolder() {
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    return !music.isEmpty() && QDir(music).exists() ? music : QDir::homePath();
}

} // namespace

// buildLayout() must come before load(), which fills ScheduleList and ProblemLabel.
FormSchedule::FormSchedule(QString settingsFile, QWidget* parent)
    : QDialog(parent), m_settingsFile(std::move(settingsFile)) {
    buildLayout();
    load();
    m_watch = new QTimer(this);
    m_watch->setInterval(1000);
    // Both calls are cheap when nothing changed: the reload runs only on a new modification time,
    // and the program entries are rebuilt only when the set of programs differs.
    connect(m_watch, &QTimer::timeout, this, [this] {
        reloadIfChanged();
        refreshPrograms();
    });
    m_watch->start();
}

void FormSchedule::buildLayout() {
    setObjectName(QStringLiteral("FormSchedule"));
    setWindowTitle(QStringLiteral("Schedule"));
    resize(680, 560);
    auto* layout = new QVBoxLayout(this);

    ExplainLabel = new QLabel(
        QStringLiteral("A schedule records on its own at its time, in its own format, and saves "
                       "into its folder under a name made from its start and stop times."),
        this);
    ExplainLabel->setObjectName(QStringLiteral("ExplainLabel"));
    ExplainLabel->setWordWrap(true);
    layout->addWidget(ExplainLabel);
    BackgroundLabel = new QLabel(this);
    BackgroundLabel->setObjectName(QStringLiteral("BackgroundLabel"));
    BackgroundLabel->setWordWrap(true);
    BackgroundLabel->hide();
    layout->addWidget(BackgroundLabel);
    chkStartAtLogin = new QCheckBox(
        QStringLiteral("Start Echotrap hidden at login, so schedules record after a restart"),
        this);
    chkStartAtLogin->setObjectName(QStringLiteral("chkStartAtLogin"));
    chkStartAtLogin->setToolTip(QStringLiteral("Writes or removes ") +
                                QDir::toNativeSeparators(autostart::entryPath()));
    chkStartAtLogin->setChecked(autostart::enabled());
    // When the autostart entry cannot be written or removed, the box is set back while its signals
    // are blocked, so the handler does not run again and try the opposite change.
    connect(chkStartAtLogin, &QCheckBox::toggled, this, [this](bool on) {
        QString error;
        if (autostart::setEnabled(on, error))
            return;
        ProblemLabel->setText(error);
        const QSignalBlocker quiet(chkStartAtLogin);
        chkStartAtLogin->setChecked(!on);
    });
    layout->addWidget(chkStartAtLogin);

    // Its current row drives the form through showSelected(). load() blocks its signals while it
    // refills it, so a reload leaves the fields as they were typed.
    ScheduleList = new QListWidget(this);
    ScheduleList->setObjectName(QStringLiteral("ScheduleList"));
    ScheduleList->setToolTip(QStringLiteral(
        "Recordings that start and end on their own; choose one to change or remove it"));
    // A schedule's line is long: it wraps rather than hiding its end, where what
    // became of it is told.
    ScheduleList->setWordWrap(true);
    ScheduleList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScheduleList->setResizeMode(QListView::Adjust);
    layout->addWidget(ScheduleList);
    connect(ScheduleList, &QListWidget::currentRowChanged, this, [this] { showSelected(); });

    auto* form = new QFormLayout;
    // The defaults start on the whole hour of the time an hour from now and end an hour later. At
    // 14:20 that is 15:00 to 16:00 today; at 23:20 the time an hour on is 00:20 tomorrow, so the
    // start is 00:00 tomorrow.
    const QDateTime inAnHour = QDateTime::currentDateTime().addSecs(3600);
    auto* start = new QHBoxLayout;
    StartDate = dateEdit(this, "StartDate", inAnHour.date());
    StartDate->setToolTip(QStringLiteral("The day of the first recording"));
    StartTime = timeEdit(this, "StartTime", QTime(inAnHour.time().hour(), 0));
    StartTime->setToolTip(
        QStringLiteral("When it starts: hours, minutes and seconds, as 23:15:30"));
    start->addWidget(StartDate);
    start->addWidget(StartTime);
    start->addStretch();
    form->addRow(QStringLiteral("Start:"), start);

    auto* ends = new QHBoxLayout;
    optAfter = new QRadioButton(QStringLiteral("After"), this);
    optAfter->setObjectName(QStringLiteral("optAfter"));
    optAfter->setChecked(true);
    LengthEdit = new QLineEdit(QStringLiteral("1:00:00"), this);
    LengthEdit->setObjectName(QStringLiteral("LengthEdit"));
    LengthEdit->setPlaceholderText(QStringLiteral("H:MM:SS"));
    LengthEdit->setToolTip(QStringLiteral(
        "How long it records: hours, minutes and seconds, as 1:30:00 or 0:00:20; a bare number "
        "is minutes"));
    LengthEdit->setMaximumWidth(
        LengthEdit->fontMetrics().horizontalAdvance(QStringLiteral("0000:00:000")));
    optAt = new QRadioButton(QStringLiteral("At"), this);
    optAt->setObjectName(QStringLiteral("optAt"));
    const QDateTime inTwoHours = inAnHour.addSecs(3600);
    EndDate = dateEdit(this, "EndDate", inTwoHours.date());
    EndTime = timeEdit(this, "EndTime", QTime(inTwoHours.time().hour(), 0));
    EndTime->setToolTip(QStringLiteral("When it stops, as 23:45:00"));
    // textEdited fires only on typing, so filling the fields in showSelected() does not switch the
    // choice. A change to a date alone does not switch it either.
    connect(LengthEdit, &QLineEdit::textEdited, optAfter, [this] { optAfter->setChecked(true); });
    connect(EndTime, &QLineEdit::textEdited, optAt, [this] { optAt->setChecked(true); });
    for (QWidget* w :
         std::initializer_list<QWidget*>{optAfter, LengthEdit, optAt, EndDate, EndTime})
        ends->addWidget(w);
    ends->addStretch();
    form->addRow(QStringLiteral("Ends:"), ends);

    auto* repeat = new QHBoxLayout;
    cboRepeat = new QComboBox(this);
    cboRepeat->setObjectName(QStringLiteral("cboRepeat"));
    cboRepeat->addItems(
        {QStringLiteral("Once"), QStringLiteral("Daily"), QStringLiteral("On these days:")});
    cboRepeat->setToolTip(QStringLiteral("Once, every day, or on the days ticked"));
    repeat->addWidget(cboRepeat);
    // A click on any day, ticking or unticking, switches the repeat to OnDays.
    for (int i = 0; i < 7; ++i) {
        Weekday[i] = new QCheckBox(QString::fromLatin1(DayLabels[i]), this);
        Weekday[i]->setObjectName(QStringLiteral("Weekday") + QString::fromLatin1(DayLabels[i]));
        connect(Weekday[i], &QCheckBox::clicked, cboRepeat,
                [this] { cboRepeat->setCurrentIndex(OnDays); });
        repeat->addWidget(Weekday[i]);
    }
    form->addRow(QStringLiteral("Repeat:"), repeat);

    cboSource = new QComboBox(this);
    cboSource->setObjectName(QStringLiteral("cboSource"));
    cboSource->setToolTip(
        QStringLiteral("What it records; one program is recorded alone, as in Settings"));
    cboSource->addItem(QStringLiteral("What this computer plays"), int(WhatIsPlayed));
    cboSource->addItem(QStringLiteral("Default input"), int(DefaultInput));
    cboSource->addItem(QStringLiteral("This computer and the microphone"), int(Call));
    // Adds the program entries after the three fixed ones. No schedule is loaded yet, so only the
    // programs playing now are listed.
    refreshPrograms();
    form->addRow(QStringLiteral("Records:"), cboSource);

    auto* format = new QHBoxLayout;
    cboRate = new QComboBox(this);
    cboRate->setObjectName(QStringLiteral("cboRate"));
    for (const int rate : Rates)
        cboRate->addItem(QStringLiteral("%1 Hz").arg(rate), rate);
    // findData() works because each rate item carries its rate as its data.
    cboRate->setCurrentIndex(cboRate->findData(44100));
    cboChannels = new QComboBox(this);
    cboChannels->setObjectName(QStringLiteral("cboChannels"));
    cboChannels->addItem(QStringLiteral("Stereo"), 2);
    cboChannels->addItem(QStringLiteral("Mono"), 1);
    cboBits = new QComboBox(this);
    cboBits->setObjectName(QStringLiteral("cboBits"));
    cboBits->addItem(QStringLiteral("16 bits"), 16);
    cboBits->addItem(QStringLiteral("8 bits"), 8);
    for (QComboBox* c : {cboRate, cboChannels, cboBits}) {
        c->setToolTip(QStringLiteral("The schedule's own format, whatever Settings holds"));
        format->addWidget(c);
    }
    format->addStretch();
    form->addRow(QStringLiteral("Format:"), format);

    auto* sound = new QHBoxLayout;
    chkStartOnSound = new QCheckBox(QStringLiteral("Start on sound above"), this);
    chkStartOnSound->setObjectName(QStringLiteral("chkStartOnSound"));
    spinSoundLevel = new QSpinBox(this);
    spinSoundLevel->setObjectName(QStringLiteral("spinSoundLevel"));
    // The same level is used to tell silence from sound for the start and for the stop or split
    // choices.
    spinSoundLevel->setRange(-90, -1);
    spinSoundLevel->setValue(-45);
    spinSoundLevel->setSuffix(QStringLiteral(" dBFS"));
    cboAfterSilence = new QComboBox(this);
    cboAfterSilence->setObjectName(QStringLiteral("cboAfterSilence"));
    cboAfterSilence->addItems({QStringLiteral("Go on through silence"),
                               QStringLiteral("Stop after silence"),
                               QStringLiteral("A file per stretch of sound")});
    // One value serves both the stop-after-silence and the file-per-stretch choices; fromFields()
    // stores it for each.
    spinSilenceSeconds = new QSpinBox(this);
    spinSilenceSeconds->setObjectName(QStringLiteral("spinSilenceSeconds"));
    spinSilenceSeconds->setRange(1, 3600);
    spinSilenceSeconds->setValue(5);
    spinSilenceSeconds->setSuffix(QStringLiteral(" s"));
    for (QWidget* w : std::initializer_list<QWidget*>{chkStartOnSound, spinSoundLevel,
                                                      cboAfterSilence, spinSilenceSeconds}) {
        w->setToolTip(QStringLiteral("The schedule's own, whatever Settings holds; the level "
                                     "also tells silence from sound"));
        sound->addWidget(w);
    }
    sound->addStretch();
    form->addRow(QStringLiteral("Sound:"), sound);
    chkSplitAtTracks = new QCheckBox(QStringLiteral("A file per track, named by the player"), this);
    chkSplitAtTracks->setObjectName(QStringLiteral("chkSplitAtTracks"));
    chkSplitAtTracks->setToolTip(QStringLiteral("Follows the media player that plays"));
    form->addRow(QString(), chkSplitAtTracks);

    auto* folder = new QHBoxLayout;
    FolderEdit = new QLineEdit(defaultFolder(), this);
    FolderEdit->setObjectName(QStringLiteral("FolderEdit"));
    FolderEdit->setToolTip(QStringLiteral("The folder the recording is saved into"));
    auto* browse = new QPushButton(QStringLiteral("Browse..."), this);
    browse->setObjectName(QStringLiteral("PushButtonBrowse"));
    browse->setToolTip(QStringLiteral("Choose the folder the recording is saved into"));
    connect(browse, &QPushButton::clicked, this, &FormSchedule::PushButtonBrowse_Click);
    PushButtonCreateFolder = new QPushButton(QStringLiteral("Create Folder"), this);
    PushButtonCreateFolder->setObjectName(QStringLiteral("PushButtonCreateFolder"));
    PushButtonCreateFolder->setToolTip(QStringLiteral("Make the folder named here"));
    PushButtonCreateFolder->hide();
    connect(PushButtonCreateFolder, &QPushButton::clicked, this,
            &FormSchedule::PushButtonCreateFolder_Click);
    folder->addWidget(FolderEdit);
    folder->addWidget(browse);
    folder->addWidget(PushButtonCreateFolder);
    form->addRow(QStringLiteral("Folder:"), folder);

    cboType = new QComboBox(this);
    cboType->setObjectName(QStringLiteral("cboType"));
    cboType->setToolTip(QStringLiteral("The type of file it is saved as"));
    // Items follow saveTypes() order: s.type is the item index, and describe() looks it up in
    // saveTypes() again.
    for (const SaveType& type : saveTypes())
        cboType->addItem(type.name);
    form->addRow(QStringLiteral("Type:"), cboType);
    layout->addLayout(form);

    ProblemLabel = new QLabel(this);
    ProblemLabel->setObjectName(QStringLiteral("ProblemLabel"));
    ProblemLabel->setWordWrap(true);
    layout->addWidget(ProblemLabel);

    auto* buttons = new QHBoxLayout;
    // Paired with tips by index. Each button gets an object name made from its caption, such as
    // PushButtonAdd.
    const std::pair<const char*, void (FormSchedule::*)()> actions[] = {
        {"Add", &FormSchedule::PushButtonAdd_Click},
        {"Replace", &FormSchedule::PushButtonReplace_Click},
        {"Remove", &FormSchedule::PushButtonRemove_Click},
    };
    const char* const tips[] = {"Add a scheduled recording with these choices",
                                "Replace the chosen scheduled recording with these choices",
                                "Remove the chosen scheduled recording"};
    for (size_t i = 0; i < std::size(actions); ++i) {
        auto* b = new QPushButton(QString::fromLatin1(actions[i].first), this);
        b->setObjectName(QStringLiteral("PushButton") + QString::fromLatin1(actions[i].first));
        b->setToolTip(QString::fromLatin1(tips[i]));
        // Not auto-default, so Return in a line edit does not press one of these buttons.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, actions[i].second);
        buttons->addWidget(b);
    }
    buttons->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("PushButtonClose"));
    close->setToolTip(QStringLiteral("Close this window; the schedules stay"));
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    buttons->addWidget(close);
    layout->addLayout(buttons);
}

// An empty text hides the label, so it takes no room in the layout.
void FormSchedule::setBackgroundText(const QString& text) {
    BackgroundLabel->setText(text);
    BackgroundLabel->setVisible(!text.isEmpty());
}

// The modification time is taken before the read: a write that lands during the read changes it
// again, so the next tick reloads. The current row is kept but clamped to the new count. Row 4
// with three schedules becomes row 2, and -1 stays -1. Any read problems replace ProblemLabel's
// text; when there are none it is cleared.
void FormSchedule::load() {
    m_fileChanged = QFileInfo(m_settingsFile).lastModified();
    QSettings settings(m_settingsFile, QSettings::IniFormat);
    QStringList problems;
    m_schedules = readSchedules(settings, problems);
    const int row = ScheduleList->currentRow();
    {
        const QSignalBlocker quiet(ScheduleList);
        ScheduleList->clear();
        for (const Schedule& s : m_schedules)
            ScheduleList->addItem(describe(s));
        ScheduleList->setCurrentRow(std::min(row, ScheduleList->count() - 1));
    }
    ProblemLabel->setText(problems.join(u'\n'));
}

void FormSchedule::reloadIfChanged() {
    if (QFileInfo(m_settingsFile).lastModified() != m_fileChanged)
        load();
}

// load() rebuilds the list and m_fileChanged after the write. The status check comes last, so its
// message replaces the one load() set.
void FormSchedule::store() {
    QSettings settings(m_settingsFile, QSettings::IniFormat);
    writeSchedules(settings, m_schedules);
    load();
    if (settings.status() != QSettings::NoError)
        ProblemLabel->setText(QStringLiteral("The schedules cannot be written into ") +
                              QDir::toNativeSeparators(m_settingsFile));
}

// Zero parts are left out, and "0 s" is given when all are zero: 3930 gives "1 h 5 min 30 s", 5400
// gives "1 h 30 min".
QString FormSchedule::lengthText(qint64 seconds) {
    const qint64 h = seconds / 3600, min = seconds / 60 % 60, s = seconds % 60;
    QStringList parts;
    if (h > 0)
        parts << QStringLiteral("%1 h").arg(h);
    if (min > 0)
        parts << QStringLiteral("%1 min").arg(min);
    if (s > 0 || parts.isEmpty())
        parts << QStringLiteral("%1 s").arg(s);
    return parts.join(u' ');
}

// The clock form takes up to four hour digits, with minutes and seconds each under 60, so
// "1:75:00" fails. A bare number of up to six digits is minutes, so "90" gives 5400. A result of
// zero, such as "0:00:00" or "0", also gives nothing.
std::optional<qint64> FormSchedule::parseLength(const QString& text) {
    static const QRegularExpression clock(QStringLiteral("^(\\d{1,4}):(\\d{1,2}):(\\d{1,2})$"));
    static const QRegularExpression minutes(QStringLiteral("^\\d{1,6}$"));
    const QString t = text.trimmed();
    qint64 seconds = -1;
    if (const QRegularExpressionMatch m = clock.match(t); m.hasMatch()) {
        const int min = m.captured(2).toInt(), s = m.captured(3).toInt();
        if (min < 60 && s < 60)
            seconds = m.captured(1).toLongLong() * 3600 + min * 60 + s;
    } else if (minutes.match(t).hasMatch()) {
        seconds = t.toLongLong() * 60;
    }
    if (seconds <= 0)
        return std::nullopt;
    return seconds;
}

// The seconds group is optional: "7:05" gives 07:05:00. Hours up to 99 pass the pattern, but QTime
// rejects anything out of range, such as "24:00".
std::optional<QTime> FormSchedule::parseTime(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^(\\d{1,2}):(\\d{2})(:(\\d{2}))?$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const QTime time(m.captured(1).toInt(), m.captured(2).toInt(),
                     m.captured(4).isEmpty() ? 0 : m.captured(4).toInt());
    if (!time.isValid())
        return std::nullopt;
    return time;
}

// A length is shown in preference to an end time, and daily in preference to weekdays. Stopping
// after silence is shown in preference to splitting at silence, the same order fromFields() and
// showSelected() use.
QString FormSchedule::describe(const Schedule& s) {
    QString text = s.start.toString(QStringLiteral("ddd yyyy-MM-dd HH:mm:ss"));
    if (s.seconds)
        text += QStringLiteral(", ") + lengthText(*s.seconds);
    else if (s.end)
        text += QStringLiteral(" to ") + s.end->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (s.daily)
        text += QStringLiteral(", daily");
    else if (s.repeats())
        text += QStringLiteral(", every ") + s.repeatText();
    const QString source = s.sourceText();
    text += QStringLiteral(", ") +
            (source.isEmpty() ? QStringLiteral("the source chosen in Settings") : source);
    text += QStringLiteral(", ") + s.formatText() + QStringLiteral(", into ") +
            QDir::toNativeSeparators(s.folder) + QStringLiteral(" (") +
            saveTypes()[size_t(s.type)].name + u')';
    // The ASCII hyphen becomes a true minus sign for display only: -45 shows as −45.
    const QString level = QString::number(s.silence.thresholdDb).replace(u'-', u'\u2212');
    if (s.splitAtTracks)
        text += QStringLiteral(", a file per track");
    if (s.silence.startOnSound)
        text += QStringLiteral(", from sound above %1 dBFS").arg(level);
    if (s.silence.stopAfterSilenceSeconds)
        text += QStringLiteral(", stopping after %1 s below %2 dBFS")
                    .arg(*s.silence.stopAfterSilenceSeconds)
                    .arg(level);
    else if (s.silence.splitAtSilence)
        text += QStringLiteral(", a file per stretch of sound, split at %1 s below %2 dBFS")
                    .arg(s.silence.splitSilenceSeconds)
                    .arg(level);
    if (!s.outcome.isEmpty())
        text += QStringLiteral(": ") + s.outcome;
    return text;
}

// The schedule is filled from every field, valid or not. The checks that follow then pick only the
// first problem, in the order the form reads. ProblemLabel is set even when there is no problem,
// which clears an old message. Create Folder is shown only when nothing exists at the path; a path
// naming a file gets the general folder message.
std::optional<Schedule> FormSchedule::fromFields() {
    Schedule s;
    QString problem;
    bool folderMissing = false;
    const std::optional<QTime> start = parseTime(StartTime->text());
    const std::optional<qint64> length = parseLength(LengthEdit->text());
    const std::optional<QTime> end = parseTime(EndTime->text());
    if (start)
        s.start = QDateTime(StartDate->date(), *start);
    // If the chosen ending cannot be read, neither the length nor the end is set. The matching
    // problem below then keeps the schedule from being returned.
    if (optAfter->isChecked() && length)
        s.seconds = *length;
    else if (optAt->isChecked() && end)
        s.end = QDateTime(EndDate->date(), *end);
    s.daily = cboRepeat->currentIndex() == Daily;
    // The weekdays are set only for OnDays. Otherwise they keep the values a new Schedule starts
    // with.
    if (cboRepeat->currentIndex() == OnDays) {
        for (int i = 0; i < 7; ++i)
            s.weekdays[i] = Weekday[i]->isChecked();
    }
    const int kind = cboSource->currentData(KindRole).toInt();
    s.recordDefaultInput = kind == DefaultInput;
    s.recordCall = kind == Call;
    // Only a program entry carries a name and binary. For the fixed entries, both stay as a new
    // Schedule has them.
    if (kind == OneProgram) {
        s.programName = cboSource->currentData(NameRole).toString();
        s.programBinary = cboSource->currentData(BinaryRole).toString();
    }
    s.splitAtTracks = chkSplitAtTracks->isChecked();
    s.silence.startOnSound = chkStartOnSound->isChecked();
    s.silence.thresholdDb = spinSoundLevel->value();
    // Index 1 is "Stop after silence" and index 2 is "A file per stretch of sound". The split
    // length is stored whatever the choice, which is what showSelected() falls back on.
    if (cboAfterSilence->currentIndex() == 1)
        s.silence.stopAfterSilenceSeconds = spinSilenceSeconds->value();
    s.silence.splitAtSilence = cboAfterSilence->currentIndex() == 2;
    s.silence.splitSilenceSeconds = spinSilenceSeconds->value();
    s.rate = cboRate->currentData().toInt();
    s.channels = cboChannels->currentData().toInt();
    s.bits = cboBits->currentData().toInt();
    // cleanPath() folds redundant separators and dot parts. A relative path is then refused among
    // the checks below.
    s.folder = QDir::cleanPath(FolderEdit->text().trimmed());
    s.type = cboType->currentIndex();
    if (!start)
        problem = QStringLiteral("Type the start as hours, minutes and seconds, such as 23:15:30.");
    else if (optAfter->isChecked() && !length)
        problem = QStringLiteral("Type the length as hours, minutes and seconds, such as 1:30:00 "
                                 "or 0:00:20.");
    else if (optAt->isChecked() && !end)
        problem = QStringLiteral("Type the end as hours, minutes and seconds, such as 23:45:00.");
    else if (s.end && *s.end <= s.start)
        problem = QStringLiteral("The end must come after the start.");
    else if (cboRepeat->currentIndex() == OnDays && !s.repeats())
        problem = QStringLiteral("Choose the days it records on.");
    else if (!QDir::isAbsolutePath(s.folder))
        problem = QStringLiteral("Choose a folder that exists.");
    else if (!QFileInfo(s.folder).isDir()) {
        folderMissing = !QFileInfo::exists(s.folder);
        problem = folderMissing ? QStringLiteral("The folder %1 does not exist: Create Folder "
                                                 "makes it.")
                                      .arg(QDir::toNativeSeparators(s.folder))
                                : QStringLiteral("Choose a folder that exists.");
    }
    ProblemLabel->setText(problem);
    PushButtonCreateFolder->setVisible(folderMissing);
    if (!problem.isEmpty())
        return std::nullopt;
    return s;
}

// Reloading first keeps a schedule written elsewhere in the meantime from being lost when store()
// writes m_schedules. The new schedule is last, so its row is selected afterwards.
void FormSchedule::PushButtonAdd_Click() {
    reloadIfChanged();
    if (std::optional<Schedule> s = fromFields()) {
        m_schedules.push_back(std::move(*s));
        store();
        ScheduleList->setCurrentRow(ScheduleList->count() - 1);
    }
}

// The row is checked after the reload, which can leave fewer schedules than the list showed
// before.
void FormSchedule::PushButtonReplace_Click() {
    reloadIfChanged();
    const int row = ScheduleList->currentRow();
    if (row < 0 || size_t(row) >= m_schedules.size())
        return;
    if (std::optional<Schedule> s = fromFields()) {
        m_schedules[size_t(row)] = std::move(*s);
        store();
    }
}

// Removal needs no valid fields, only a chosen row that still exists after the reload.
void FormSchedule::PushButtonRemove_Click() {
    reloadIfChanged();
    const int row = ScheduleList->currentRow();
    if (row < 0 || size_t(row) >= m_schedules.size())
        return;
    m_schedules.erase(m_schedules.begin() + row);
    store();
}

// An empty result means the dialog was cancelled, and the folder stays as typed.
void FormSchedule::PushButtonBrowse_Click() {
    const QString folder = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Folder of the recording"), FolderEdit->text());
    if (!folder.isEmpty())
        FolderEdit->setText(folder);
}

// mkpath() also makes any missing parent folders. A relative path is refused, as in fromFields().
void FormSchedule::PushButtonCreateFolder_Click() {
    const QString folder = QDir::cleanPath(FolderEdit->text().trimmed());
    if (!QDir::isAbsolutePath(folder) || !QDir().mkpath(folder)) {
        ProblemLabel->setText(QStringLiteral("The folder %1 cannot be created here.")
                                  .arg(QDir::toNativeSeparators(folder)));
        return;
    }
    PushButtonCreateFolder->hide();
    ProblemLabel->setText(
        QStringLiteral("Created the folder %1.").arg(QDir::toNativeSeparators(folder)));
}

// The programs playing now, and the one a schedule names though it plays nothing;
// rebuilt only when that changes, so an open list is not disturbed.
void FormSchedule::refreshPrograms() {
    // Equality compares the name and the binary, so the same program name from a different binary
    // is a separate entry.
    struct Entry {
        QString name, binary;
        bool operator==(const Entry&) const = default;
    };
    QList<Entry> wanted;
    for (const modWave::CaptureProgram& p : modWave::CapturePrograms())
        wanted.append({p.name, p.binary});
    // -1 when the list does not exist yet.
    const int row = ScheduleList ? ScheduleList->currentRow() : -1;
    // The selected schedule's program stays listed even when it is not playing, so selectSource()
    // can choose it.
    if (row >= 0 && size_t(row) < m_schedules.size()) {
        const Schedule& s = m_schedules[size_t(row)];
        const Entry named{s.programName, s.programBinary};
        if ((!named.name.isEmpty() || !named.binary.isEmpty()) && !wanted.contains(named))
            wanted.append(named);
    }
    // The program chosen now also stays, so a program that stops playing is not taken from under
    // the user's choice.
    const int current = cboSource->currentIndex();
    if (current >= 0 && cboSource->itemData(current, KindRole).toInt() == OneProgram) {
        const Entry chosen{cboSource->itemData(current, NameRole).toString(),
                           cboSource->itemData(current, BinaryRole).toString()};
        if (!wanted.contains(chosen))
            wanted.append(chosen);
    }
    QList<Entry> shown;
    for (int i = FirstProgram; i < cboSource->count(); ++i)
        shown.append({cboSource->itemData(i, NameRole).toString(),
                      cboSource->itemData(i, BinaryRole).toString()});
    // Compared in order: the same programs in a new order also rebuild the entries.
    if (shown == wanted)
        return;
    // Signals are blocked while entries are removed and added. The choice is saved first: if it
    // was a program entry, that entry is always among those added again, and it is chosen again.
    const QSignalBlocker quiet(cboSource);
    const QVariant name = cboSource->currentData(NameRole);
    const QVariant binary = cboSource->currentData(BinaryRole);
    const int kind = cboSource->currentData(KindRole).toInt();
    while (cboSource->count() > FirstProgram)
        cboSource->removeItem(FirstProgram);
    for (const Entry& e : wanted) {
        // A program without a name is labelled by its binary.
        cboSource->addItem(QStringLiteral("One program: ") + (e.name.isEmpty() ? e.binary : e.name),
                           int(OneProgram));
        const int i = cboSource->count() - 1;
        cboSource->setItemData(i, e.name, NameRole);
        cboSource->setItemData(i, e.binary, BinaryRole);
        if (kind == OneProgram && e.name == name.toString() && e.binary == binary.toString())
            cboSource->setCurrentIndex(i);
    }
}

// refreshPrograms() runs first, so the program named by the selected schedule is among the
// entries. Fixed sources are chosen by index, which equals their SourceKind. If no program entry
// matches, the choice stays as it was.
void FormSchedule::selectSource(const Schedule& s) {
    refreshPrograms();
    if (!s.programName.isEmpty() || !s.programBinary.isEmpty()) {
        for (int i = FirstProgram; i < cboSource->count(); ++i) {
            if (cboSource->itemData(i, NameRole).toString() == s.programName &&
                cboSource->itemData(i, BinaryRole).toString() == s.programBinary)
                cboSource->setCurrentIndex(i);
        }
        return;
    }
    // A call takes precedence over the default input. An unset recordDefaultInput counts as false.
    cboSource->setCurrentIndex(s.recordCall                           ? Call
                               : s.recordDefaultInput.value_or(false) ? DefaultInput
                                                                      : WhatIsPlayed);
}

// The end fields are filled only when the schedule has an end; otherwise they keep what they
// showed. The day boxes follow s.weekdays even for a daily schedule. A rate, channel count or bit
// depth with no item falls back to the first item through max(0, -1).
void FormSchedule::showSelected() {
    const int row = ScheduleList->currentRow();
    if (row < 0 || size_t(row) >= m_schedules.size())
        return;
    const Schedule& s = m_schedules[size_t(row)];
    StartDate->setDate(s.start.date());
    StartTime->setText(s.start.time().toString(QStringLiteral("HH:mm:ss")));
    optAfter->setChecked(s.seconds.has_value());
    optAt->setChecked(!s.seconds.has_value());
    if (s.seconds)
        LengthEdit->setText(clockText(*s.seconds));
    if (s.end) {
        EndDate->setDate(s.end->date());
        EndTime->setText(s.end->time().toString(QStringLiteral("HH:mm:ss")));
    }
    cboRepeat->setCurrentIndex(s.daily ? Daily : s.repeats() ? OnDays : Never);
    for (int i = 0; i < 7; ++i)
        Weekday[i]->setChecked(s.weekdays[i]);
    selectSource(s);
    cboRate->setCurrentIndex(std::max(0, cboRate->findData(s.rate)));
    cboChannels->setCurrentIndex(std::max(0, cboChannels->findData(s.channels)));
    cboBits->setCurrentIndex(std::max(0, cboBits->findData(s.bits)));
    FolderEdit->setText(QDir::toNativeSeparators(s.folder));
    cboType->setCurrentIndex(s.type);
    chkSplitAtTracks->setChecked(s.splitAtTracks);
    chkStartOnSound->setChecked(s.silence.startOnSound);
    spinSoundLevel->setValue(int(std::lround(s.silence.thresholdDb)));
    // The same precedence as describe(): stopping after silence first, then splitting, then going
    // on.
    cboAfterSilence->setCurrentIndex(s.silence.stopAfterSilenceSeconds ? 1
                                     : s.silence.splitAtSilence        ? 2
                                                                       : 0);
    spinSilenceSeconds->setValue(int(
        std::lround(s.silence.stopAfterSilenceSeconds.value_or(s.silence.splitSilenceSeconds))));
}
