#pragma once

#include "recorder/Schedule.h"

#include <QDateTime>
#include <QDialog>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimer;

// The schedule window: takes that start and end on their own, each with its own
// format, source, folder and type. Each change is written into the settings file
// at once, where the scheduler finds it; the window is not modal, so the main
// window stays usable while it is open. What became of a past schedule shows in
// its line until it is removed.
class FormSchedule : public QDialog {
public:
    FormSchedule(QString settingsFile, QWidget* parent = nullptr);

    // The schedule the fields describe; nothing, and why in the window, when they
    // describe none.
    std::optional<Schedule> fromFields();

    void PushButtonAdd_Click();
    void PushButtonReplace_Click();
    void PushButtonRemove_Click();
    void PushButtonBrowse_Click();
    void PushButtonCreateFolder_Click();

    QListWidget* list() const { return ScheduleList; }
    // One line of the list: when, how long, how often, what, in which format, where,
    // and what became of it.
    static QString describe(const Schedule& s);
    // "20 s", "1 min 30 s", "2 h", "1 h 5 min"
    static QString lengthText(qint64 seconds);
    // "1:30:00" or "0:00:20"; a bare number is minutes. Nothing when it is neither.
    static std::optional<qint64> parseLength(const QString& text);
    // "23:15:30" or "23:15".
    static std::optional<QTime> parseTime(const QString& text);
    // Sets the line that says what happens to schedules when the main window closes.
    void setBackgroundText(const QString& text);

private:
    void buildLayout();
    void load();
    // Reads the file again when the scheduler or another window changed it.
    void reloadIfChanged();
    void store();
    void showSelected();
    void refreshPrograms();
    void selectSource(const Schedule& s);

    QString m_settingsFile;
    std::vector<Schedule> m_schedules;
    QDateTime m_fileChanged;

    QLabel* ExplainLabel = nullptr;
    QLabel* BackgroundLabel = nullptr;
    QCheckBox* chkStartAtLogin = nullptr;
    QListWidget* ScheduleList = nullptr;
    QDateEdit* StartDate = nullptr;
    QLineEdit* StartTime = nullptr;
    QRadioButton* optAfter = nullptr;
    QLineEdit* LengthEdit = nullptr;
    QRadioButton* optAt = nullptr;
    QDateEdit* EndDate = nullptr;
    QLineEdit* EndTime = nullptr;
    QComboBox* cboRepeat = nullptr;
    QCheckBox* Weekday[7] = {};
    QComboBox* cboSource = nullptr;
    QComboBox* cboRate = nullptr;
    QComboBox* cboChannels = nullptr;
    QComboBox* cboBits = nullptr;
    QCheckBox* chkSplitAtTracks = nullptr;
    QCheckBox* chkStartOnSound = nullptr;
    QSpinBox* spinSoundLevel = nullptr;
    QComboBox* cboAfterSilence = nullptr;
    QSpinBox* spinSilenceSeconds = nullptr;
    QLineEdit* FolderEdit = nullptr;
    QPushButton* PushButtonCreateFolder = nullptr;
    QComboBox* cboType = nullptr;
    QLabel* ProblemLabel = nullptr;
    QTimer* m_watch = nullptr;
};
