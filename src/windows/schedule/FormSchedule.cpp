#include "windows/schedule/FormSchedule.h"

#include "app/SaveTypes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace {

const char* const DayLabels[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

enum RepeatChoice { Never, Daily, OnDays };

QString length(qint64 seconds) {
    if (seconds % 3600 == 0)
        return QStringLiteral("%1 h").arg(seconds / 3600);
    if (seconds >= 3600)
        return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg(seconds / 60 % 60);
    return QStringLiteral("%1 min").arg((seconds + 59) / 60);
}

} // namespace

FormSchedule::FormSchedule(QString settingsFile, QWidget* parent)
    : QDialog(parent), m_settingsFile(std::move(settingsFile)) {
    buildLayout();
    load();
}

void FormSchedule::buildLayout() {
    setObjectName(QStringLiteral("FormSchedule"));
    setWindowTitle(QStringLiteral("Schedule"));
    auto* layout = new QVBoxLayout(this);

    ScheduleList = new QListWidget(this);
    ScheduleList->setObjectName(QStringLiteral("ScheduleList"));
    ScheduleList->setToolTip(QStringLiteral("Recordings that start and end on their own"));
    layout->addWidget(ScheduleList);
    connect(ScheduleList, &QListWidget::currentRowChanged, this, [this] { showSelected(); });

    auto* form = new QFormLayout;
    StartEdit = new QDateTimeEdit(QDateTime::currentDateTime().addSecs(3600), this);
    StartEdit->setObjectName(QStringLiteral("StartEdit"));
    StartEdit->setCalendarPopup(true);
    StartEdit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    form->addRow(QStringLiteral("Start:"), StartEdit);

    auto* ends = new QHBoxLayout;
    optAfter = new QRadioButton(QStringLiteral("After"), this);
    optAfter->setObjectName(QStringLiteral("optAfter"));
    optAfter->setChecked(true);
    MinutesSpin = new QSpinBox(this);
    MinutesSpin->setObjectName(QStringLiteral("MinutesSpin"));
    MinutesSpin->setRange(1, 7 * 24 * 60);
    MinutesSpin->setValue(60);
    MinutesSpin->setSuffix(QStringLiteral(" min"));
    optAt = new QRadioButton(QStringLiteral("At"), this);
    optAt->setObjectName(QStringLiteral("optAt"));
    EndEdit = new QDateTimeEdit(QDateTime::currentDateTime().addSecs(7200), this);
    EndEdit->setObjectName(QStringLiteral("EndEdit"));
    EndEdit->setCalendarPopup(true);
    EndEdit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    for (QWidget* w : {static_cast<QWidget*>(optAfter), static_cast<QWidget*>(MinutesSpin),
                       static_cast<QWidget*>(optAt), static_cast<QWidget*>(EndEdit)})
        ends->addWidget(w);
    form->addRow(QStringLiteral("Ends:"), ends);

    auto* repeat = new QHBoxLayout;
    cboRepeat = new QComboBox(this);
    cboRepeat->setObjectName(QStringLiteral("cboRepeat"));
    cboRepeat->addItems(
        {QStringLiteral("Once"), QStringLiteral("Daily"), QStringLiteral("On these days:")});
    repeat->addWidget(cboRepeat);
    for (int i = 0; i < 7; ++i) {
        Weekday[i] = new QCheckBox(QString::fromLatin1(DayLabels[i]), this);
        Weekday[i]->setObjectName(QStringLiteral("Weekday") + QString::fromLatin1(DayLabels[i]));
        repeat->addWidget(Weekday[i]);
    }
    form->addRow(QStringLiteral("Repeat:"), repeat);

    cboSource = new QComboBox(this);
    cboSource->setObjectName(QStringLiteral("cboSource"));
    cboSource->addItems(
        {QStringLiteral("What this computer plays"), QStringLiteral("Default input")});
    form->addRow(QStringLiteral("Records:"), cboSource);

    auto* folder = new QHBoxLayout;
    FolderEdit = new QLineEdit(this);
    FolderEdit->setObjectName(QStringLiteral("FolderEdit"));
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    FolderEdit->setText(QDir(music).exists() ? music : QDir::homePath());
    auto* browse = new QPushButton(QStringLiteral("Browse..."), this);
    browse->setObjectName(QStringLiteral("PushButtonBrowse"));
    browse->setToolTip(QStringLiteral("Choose the folder the recording is saved into"));
    connect(browse, &QPushButton::clicked, this, &FormSchedule::PushButtonBrowse_Click);
    folder->addWidget(FolderEdit);
    folder->addWidget(browse);
    form->addRow(QStringLiteral("Folder:"), folder);

    cboType = new QComboBox(this);
    cboType->setObjectName(QStringLiteral("cboType"));
    for (const SaveType& type : saveTypes())
        cboType->addItem(type.name);
    form->addRow(QStringLiteral("Type:"), cboType);
    layout->addLayout(form);

    ProblemLabel = new QLabel(this);
    ProblemLabel->setObjectName(QStringLiteral("ProblemLabel"));
    ProblemLabel->setWordWrap(true);
    layout->addWidget(ProblemLabel);

    auto* buttons = new QHBoxLayout;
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
        connect(b, &QPushButton::clicked, this, actions[i].second);
        buttons->addWidget(b);
    }
    buttons->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("PushButtonClose"));
    close->setToolTip(QStringLiteral("Close this window; the schedules stay"));
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    buttons->addWidget(close);
    layout->addLayout(buttons);
}

void FormSchedule::load() {
    QSettings settings(m_settingsFile, QSettings::IniFormat);
    QStringList problems;
    m_schedules = readSchedules(settings, problems);
    ScheduleList->clear();
    for (const Schedule& s : m_schedules)
        ScheduleList->addItem(describe(s));
    ProblemLabel->setText(problems.join(u'\n'));
}

void FormSchedule::store() {
    QSettings settings(m_settingsFile, QSettings::IniFormat);
    writeSchedules(settings, m_schedules);
    const int row = ScheduleList->currentRow();
    load();
    ScheduleList->setCurrentRow(std::min(row, ScheduleList->count() - 1));
    if (settings.status() != QSettings::NoError)
        ProblemLabel->setText(QStringLiteral("The schedules cannot be written into ") +
                              QDir::toNativeSeparators(m_settingsFile));
}

QString FormSchedule::describe(const Schedule& s) {
    QString text = s.start.toString(QStringLiteral("ddd yyyy-MM-dd HH:mm"));
    if (s.seconds)
        text += QStringLiteral(", ") + length(*s.seconds);
    else if (s.end)
        text += QStringLiteral(" to ") + s.end->toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    if (s.daily)
        text += QStringLiteral(", daily");
    else if (s.repeats())
        text += QStringLiteral(", every ") + s.repeatText();
    text += QStringLiteral(", ") + (s.recordDefaultInput.value_or(false)
                                        ? QStringLiteral("default input")
                                        : QStringLiteral("what this computer plays"));
    return text + QStringLiteral(" into ") + QDir::toNativeSeparators(s.folder) +
           QStringLiteral(" (") + saveTypes()[size_t(s.type)].name + u')';
}

std::optional<Schedule> FormSchedule::fromFields() {
    Schedule s;
    s.start = StartEdit->dateTime();
    if (optAfter->isChecked())
        s.seconds = qint64(MinutesSpin->value()) * 60;
    else
        s.end = EndEdit->dateTime();
    s.daily = cboRepeat->currentIndex() == Daily;
    if (cboRepeat->currentIndex() == OnDays) {
        for (int i = 0; i < 7; ++i)
            s.weekdays[i] = Weekday[i]->isChecked();
    }
    s.recordDefaultInput = cboSource->currentIndex() == 1;
    s.folder = FolderEdit->text().trimmed();
    s.type = cboType->currentIndex();
    QString problem;
    if (s.end && *s.end <= s.start)
        problem = QStringLiteral("The end must come after the start.");
    else if (cboRepeat->currentIndex() == OnDays && !s.repeats())
        problem = QStringLiteral("Choose the days it records on.");
    else if (!QDir::isAbsolutePath(s.folder) || !QDir(s.folder).exists())
        problem = QStringLiteral("Choose a folder that exists.");
    ProblemLabel->setText(problem);
    if (!problem.isEmpty())
        return std::nullopt;
    return s;
}

void FormSchedule::PushButtonAdd_Click() {
    if (std::optional<Schedule> s = fromFields()) {
        m_schedules.push_back(std::move(*s));
        store();
        ScheduleList->setCurrentRow(ScheduleList->count() - 1);
    }
}

void FormSchedule::PushButtonReplace_Click() {
    const int row = ScheduleList->currentRow();
    if (row < 0 || size_t(row) >= m_schedules.size())
        return;
    if (std::optional<Schedule> s = fromFields()) {
        m_schedules[size_t(row)] = std::move(*s);
        store();
    }
}

void FormSchedule::PushButtonRemove_Click() {
    const int row = ScheduleList->currentRow();
    if (row < 0 || size_t(row) >= m_schedules.size())
        return;
    m_schedules.erase(m_schedules.begin() + row);
    store();
}

void FormSchedule::PushButtonBrowse_Click() {
    const QString folder = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Folder of the recording"), FolderEdit->text());
    if (!folder.isEmpty())
        FolderEdit->setText(folder);
}

void FormSchedule::showSelected() {
    const int row = ScheduleList->currentRow();
    if (row < 0 || size_t(row) >= m_schedules.size())
        return;
    const Schedule& s = m_schedules[size_t(row)];
    StartEdit->setDateTime(s.start);
    optAfter->setChecked(s.seconds.has_value());
    optAt->setChecked(!s.seconds.has_value());
    if (s.seconds)
        MinutesSpin->setValue(int((*s.seconds + 59) / 60));
    if (s.end)
        EndEdit->setDateTime(*s.end);
    cboRepeat->setCurrentIndex(s.daily ? Daily : s.repeats() ? OnDays : Never);
    for (int i = 0; i < 7; ++i)
        Weekday[i]->setChecked(s.weekdays[i]);
    cboSource->setCurrentIndex(s.recordDefaultInput.value_or(false) ? 1 : 0);
    FolderEdit->setText(s.folder);
    cboType->setCurrentIndex(s.type);
}
