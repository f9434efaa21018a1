#pragma once

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QSpinBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QTimer;
class QPushButton;
class QRadioButton;

// The settings window: recording format, manual or automatic saving, the file
// name kept for automatic saving, and what is recorded (what the computer plays,
// the default input, or one program). Every choice goes straight into RecorderState;
// closing the window writes the five settings to the store. What a take does with
// silence and the player's tracks is written as soon as it is chosen. The type of the
// automatic save is written as soon as it is chosen.
class Form2 : public QDialog {
public:
    // Loads the window from RecorderState; show it with exec() or showModal().
    explicit Form2(QWidget* parent = nullptr);

    // Opens the window modally over parent and returns once the user has closed it.
    static void showModal(QWidget* parent);

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void buildLayout();
    void Form_Load();
    void Text1_Change();
    void cboAutomaticType_Click();
    void PushButton1_Click();
    void PushButton2_Click();
    void Form_QueryUnload();
    void putText1(const QString& text);
    void optProgram_Click();
    void cboProgram_Click();
    void refreshPrograms();
    void chooseProgramEntry();
    void loadTakeRules();
    void storeTakeRules();

    QGroupBox* Frame1 = nullptr;
    QRadioButton* optRate44100 = nullptr;
    QRadioButton* optRate22050 = nullptr;
    QRadioButton* optRate11025 = nullptr;
    QRadioButton* optRate8000 = nullptr;
    QRadioButton* optRate6000 = nullptr;
    QRadioButton* optRate48000 = nullptr;
    QGroupBox* Frame2 = nullptr;
    QRadioButton* optStereo = nullptr;
    QRadioButton* optMono = nullptr;
    QGroupBox* Frame3 = nullptr;
    QRadioButton* opt8bits = nullptr;
    QRadioButton* opt16bits = nullptr;
    QGroupBox* Frame4 = nullptr;
    QRadioButton* Option10 = nullptr;
    QRadioButton* Option11 = nullptr;
    QComboBox* cboAutomaticType = nullptr;
    QPushButton* PushButton1 = nullptr;
    QLineEdit* Text1 = nullptr;
    QPushButton* PushButton2 = nullptr;
    QGroupBox* Frame6 = nullptr;
    QCheckBox* chkSplitAtTracks = nullptr;
    QCheckBox* chkStartOnSound = nullptr;
    QSpinBox* spinSoundLevel = nullptr;
    QComboBox* cboAfterSilence = nullptr;
    QSpinBox* spinSilenceSeconds = nullptr;
    bool m_loadingRules = false;
    QGroupBox* Frame5 = nullptr;
    QRadioButton* optWhatIsPlayed = nullptr;
    QRadioButton* optDefaultInput = nullptr;
    QRadioButton* optProgram = nullptr;
    QRadioButton* optCall = nullptr;
    QComboBox* cboProgram = nullptr;
    // Asks for the programs playing now while the window is open.
    QTimer* m_programTimer = nullptr;

    QButtonGroup* m_rateGroup = nullptr;
    QButtonGroup* m_channelsGroup = nullptr;
    QButtonGroup* m_resolutionGroup = nullptr;
    QButtonGroup* m_savingGroup = nullptr;
    QButtonGroup* m_sourceGroup = nullptr;

    bool m_text1WriteFailing = false;
};
