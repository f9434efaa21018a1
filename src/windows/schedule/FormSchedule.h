#pragma once

#include "recorder/Schedule.h"

#include <QDialog>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;

// The schedule window: takes that start and end on their own. Each change is
// written into the settings file at once, where the scheduler finds it; the
// window is not modal, so the main window stays usable while it is open.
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

    QListWidget* list() const { return ScheduleList; }

private:
    void buildLayout();
    void load();
    void store();
    void showSelected();
    static QString describe(const Schedule& s);

    QString m_settingsFile;
    std::vector<Schedule> m_schedules;

    QListWidget* ScheduleList = nullptr;
    QDateTimeEdit* StartEdit = nullptr;
    QRadioButton* optAfter = nullptr;
    QSpinBox* MinutesSpin = nullptr;
    QRadioButton* optAt = nullptr;
    QDateTimeEdit* EndEdit = nullptr;
    QComboBox* cboRepeat = nullptr;
    QCheckBox* Weekday[7] = {};
    QComboBox* cboSource = nullptr;
    QLineEdit* FolderEdit = nullptr;
    QComboBox* cboType = nullptr;
    QLabel* ProblemLabel = nullptr;
};
