/*
 * Builds a fixed-size settings dialog whose controls are placed by design measures through
 * twips(). Every option belongs to an exclusive group, and when it becomes checked its handler
 * writes the choice straight into RecorderState. That is true whether the check comes from a click
 * or from Form_Load(), which runs its steps under a Guard and sets the controls from
 * RecorderState. The output file name, the automatic save type and the take rules are written to
 * the store: the name on every change, the other two only on user actions, with m_loadingRules
 * silencing spin-box changes during loading. The list of programs is refreshed every second once
 * loading starts the timer. Closing by any route passes through closeEvent(), which saves the
 * recorder settings.
 */
#include "windows/settings/Form2.h"

#include "app/Dialogs.h"
#include "app/RecorderState.h"
#include "app/ReportError.h"
#include "app/SaveTypes.h"
#include "engine/modWave.h"
#include "look/Look.h"
#include "look/Twips.h"
#include "settings/SettingsStore.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <cmath>

namespace {

// Every position and size is given in design measures and converted by twips().
void place(QWidget* widget, int left, int top, int width, int height) {
    widget->setGeometry(twips(left, top, width, height));
}

QGroupBox* makeFrame(QWidget* parent, const char* name, const QString& caption, int left, int top,
                     int width, int height) {
    auto* frame = new QGroupBox(caption, parent);
    frame->setObjectName(QString::fromLatin1(name));
    place(frame, left, top, width, height);
    return frame;
}

// An option of an exclusive group; choosing it, by a click or by the loading code,
// runs its handler.
template <typename Handler>
QRadioButton* makeOption(QGroupBox* frame, QButtonGroup* group, const char* name,
                         const QString& caption, int left, int top, int width, int height,
                         Handler onChosen) {
    // The handler is copied into the connection below, so lambdas capturing a rate or this keep
    // working after makeOption() returns.
    auto* option = new QRadioButton(caption, frame);
    option->setObjectName(QString::fromLatin1(name));
    // The style tracks the mouse over options for hover; a move the option ignores
    // must not reach its frame, which would take the hand pointer away.
    option->setAttribute(Qt::WA_NoMousePropagation);
    place(option, left, top, width, height);
    group->addButton(option);
    // The option that loses the check emits toggled(false), which is ignored, so only the newly
    // chosen handler runs.
    QObject::connect(option, &QRadioButton::toggled, option, [onChosen](bool checked) {
        if (checked)
            onChosen();
    });
    return option;
}

// Selects one option of the group, or none when there is no option for the value.
void selectOption(QButtonGroup* group, QAbstractButton* option) {
    // setChecked(true) on an option that is already checked emits no toggled(), so its handler
    // does not run again.
    if (option != nullptr) {
        option->setChecked(true);
        return;
    }
    // An exclusive group refuses to uncheck its last checked button.
    group->setExclusive(false);
    for (QAbstractButton* button : group->buttons())
        button->setChecked(false);
    group->setExclusive(true);
}

} // namespace

// Form_Load() comes last, after every control and connection exists, because loading depends on
// the option handlers and on the controls' signals. The window is centred on the available area of
// the parent's screen, or of the primary screen when there is no parent.
Form2::Form2(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Settings"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFont(QFont(QStringLiteral("Arial"), 9, QFont::Bold));
    QPalette design = palette();
    design.setColor(QPalette::Window, Qt::white);
    setPalette(design);
    // Taller than the design by the frame that chooses what is recorded and the
    // one of what a take does with silence and tracks.
    setFixedSize(twips(8040), twips(5710));

    buildLayout();
    keepWindowFont(this);
    installPointerFeedback(this, {PushButton1, PushButton2},
                           {Frame1, Frame2, Frame3, Frame4, Frame5, Frame6});
    PushButton1->setToolTip(QStringLiteral("Asks for the file name kept in the settings"));
    Text1->setToolTip(QStringLiteral(
        "Automatic saves go into this file's folder, under a name made from the start and stop "
        "times; a name without a folder saves into the current folder"));
    PushButton2->setToolTip(QStringLiteral("Closes the settings; the next recording uses them"));
    pressButtonsOnReturn(this);

    if (const QScreen* screen =
            parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }

    Form_Load();
}

void Form2::buildLayout() {
    // The groups must exist before makeOption() adds buttons to them.
    m_rateGroup = new QButtonGroup(this);
    m_channelsGroup = new QButtonGroup(this);
    m_resolutionGroup = new QButtonGroup(this);
    m_savingGroup = new QButtonGroup(this);
    m_sourceGroup = new QButtonGroup(this);

    Frame1 = makeFrame(this, "Frame1", QStringLiteral("Sample rate (Hz)"), 120, 120, 1710, 2435);
    // The rate is captured by value, so each option writes its own rate.
    const auto rateOption = [this](const char* name, int rate, int top) {
        return makeOption(Frame1, m_rateGroup, name, QString::number(rate), 240, top, 1095, 255,
                          [rate] { RecorderState.Rate = rate; });
    };
    optRate44100 = rateOption("optRate44100", 44100, 300);
    optRate22050 = rateOption("optRate22050", 22050, 650);
    optRate11025 = rateOption("optRate11025", 11025, 1000);
    optRate8000 = rateOption("optRate8000", 8000, 1350);
    optRate6000 = rateOption("optRate6000", 6000, 1700);
    optRate48000 = rateOption("optRate48000", 48000, 2050);

    Frame2 = makeFrame(this, "Frame2", QStringLiteral("Channels"), 1935, 120, 1620, 1005);
    optStereo = makeOption(Frame2, m_channelsGroup, "optStereo", QStringLiteral("Stereo"), 240, 300,
                           1095, 255, [] { RecorderState.Channels = 2; });
    optMono = makeOption(Frame2, m_channelsGroup, "optMono", QStringLiteral("Mono"), 240, 650, 855,
                         255, [] { RecorderState.Channels = 1; });

    Frame3 = makeFrame(this, "Frame3", QStringLiteral("Resolution"), 1935, 1170, 1620, 1035);
    opt8bits = makeOption(Frame3, m_resolutionGroup, "opt8bits", QStringLiteral("8 bits"), 240, 300,
                          855, 255, [] { RecorderState.Resolution = 8; });
    opt16bits = makeOption(Frame3, m_resolutionGroup, "opt16bits", QStringLiteral("16 bits"), 240,
                           650, 1035, 255, [] { RecorderState.Resolution = 16; });

    Frame4 = makeFrame(this, "Frame4", QStringLiteral("Saving file"), 3660, 120, 4260, 2085);
    Option10 = makeOption(Frame4, m_savingGroup, "Option10", QStringLiteral("Manual"), 240, 300,
                          1575, 255, [] { RecorderState.WaveAutomaticSave = false; });
    Option11 = makeOption(Frame4, m_savingGroup, "Option11", QStringLiteral("Automatic"), 240, 650,
                          1320, 255, [] { RecorderState.WaveAutomaticSave = true; });
    // Automatic is the default saving mode; it shows until loading chooses.
    Option11->blockSignals(true);
    Option11->setChecked(true);
    Option11->blockSignals(false);

    // The type of the automatic save, beside its option.
    cboAutomaticType = new QComboBox(Frame4);
    cboAutomaticType->setObjectName(QStringLiteral("cboAutomaticType"));
    cboAutomaticType->setAttribute(Qt::WA_NoMousePropagation);
    for (const SaveType& type : saveTypes())
        cboAutomaticType->addItem(type.name);
    place(cboAutomaticType, 1695, 610, 2325, 330);

    PushButton1 = new QPushButton(QStringLiteral("Filename"), Frame4);
    PushButton1->setObjectName(QStringLiteral("PushButton1"));
    place(PushButton1, 270, 1005, 1515, 405);

    Text1 = new QLineEdit(Frame4);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setAttribute(Qt::WA_NoMousePropagation);
    place(Text1, 270, 1560, 3495, 345);

    PushButton2 = new QPushButton(QStringLiteral("Close"), this);
    PushButton2->setObjectName(QStringLiteral("PushButton2"));
    place(PushButton2, 120, 2660, 7800, 405);

    Frame6 = makeFrame(this, "Frame6", QStringLiteral("Sound, silence and tracks"), 120, 3150, 7800,
                       990);
    chkSplitAtTracks =
        new QCheckBox(QStringLiteral("A file per track, named by the player"), Frame6);
    chkSplitAtTracks->setObjectName(QStringLiteral("chkSplitAtTracks"));
    place(chkSplitAtTracks, 240, 270, 3600, 255);
    chkStartOnSound = new QCheckBox(QStringLiteral("Start on sound above"), Frame6);
    chkStartOnSound->setObjectName(QStringLiteral("chkStartOnSound"));
    place(chkStartOnSound, 240, 640, 2200, 255);
    spinSoundLevel = new QSpinBox(Frame6);
    spinSoundLevel->setObjectName(QStringLiteral("spinSoundLevel"));
    spinSoundLevel->setRange(-90, -1);
    spinSoundLevel->setSuffix(QStringLiteral(" dBFS"));
    place(spinSoundLevel, 2460, 600, 1380, 330);
    cboAfterSilence = new QComboBox(Frame6);
    cboAfterSilence->setObjectName(QStringLiteral("cboAfterSilence"));
    cboAfterSilence->addItems({QStringLiteral("Go on through silence"),
                               QStringLiteral("Stop after silence"),
                               QStringLiteral("A file per stretch of sound")});
    place(cboAfterSilence, 3960, 230, 3600, 330);
    spinSilenceSeconds = new QSpinBox(Frame6);
    spinSilenceSeconds->setObjectName(QStringLiteral("spinSilenceSeconds"));
    spinSilenceSeconds->setRange(1, 3600);
    spinSilenceSeconds->setPrefix(QStringLiteral("Silence of "));
    spinSilenceSeconds->setSuffix(QStringLiteral(" s"));
    place(spinSilenceSeconds, 3960, 600, 3600, 330);
    // Like the options, these keep mouse moves from their frame.
    for (QWidget* control :
         std::initializer_list<QWidget*>{chkSplitAtTracks, chkStartOnSound, spinSoundLevel,
                                         cboAfterSilence, spinSilenceSeconds})
        control->setAttribute(Qt::WA_NoMousePropagation);

    Frame5 = makeFrame(this, "Frame5", QStringLiteral("What is recorded"), 120, 4230, 7800, 1360);
    optWhatIsPlayed =
        makeOption(Frame5, m_sourceGroup, "optWhatIsPlayed",
                   QStringLiteral("What this computer plays"), 240, 270, 3135, 255, [] {
                       RecorderState.RecordDefaultInput = false;
                       RecorderState.RecordCall = false;
                       RecorderState.RecordProgramName.clear();
                       RecorderState.RecordProgramBinary.clear();
                   });
    optDefaultInput = makeOption(Frame5, m_sourceGroup, "optDefaultInput",
                                 QStringLiteral("Default input"), 3960, 270, 1695, 255, [] {
                                     RecorderState.RecordDefaultInput = true;
                                     RecorderState.RecordCall = false;
                                     RecorderState.RecordProgramName.clear();
                                     RecorderState.RecordProgramBinary.clear();
                                 });
    // Choosing this option takes the entry the program list shows.
    optProgram = makeOption(Frame5, m_sourceGroup, "optProgram", QStringLiteral("One program:"),
                            240, 640, 1695, 255, [this] { optProgram_Click(); });
    optCall =
        makeOption(Frame5, m_sourceGroup, "optCall",
                   QStringLiteral("This computer and the microphone"), 240, 1010, 4200, 255, [] {
                       RecorderState.RecordDefaultInput = false;
                       RecorderState.RecordCall = true;
                       RecorderState.RecordProgramName.clear();
                       RecorderState.RecordProgramBinary.clear();
                   });
    cboProgram = new QComboBox(Frame5);
    cboProgram->setObjectName(QStringLiteral("cboProgram"));
    cboProgram->setAttribute(Qt::WA_NoMousePropagation);
    place(cboProgram, 1995, 600, 5565, 330);

    // Enter in the text box must not press a button.
    PushButton1->setAutoDefault(false);
    PushButton2->setAutoDefault(false);

    // Consecutive pairs are chained with setTabOrder(), so a control added to the window is
    // reached by Tab only once it is placed in this list.
    const QList<QWidget*> tabOrder = {
        optRate48000,       optRate6000,     optRate8000,     optRate11025,
        optRate22050,       optRate44100,    optMono,         optStereo,
        opt8bits,           opt16bits,       Option10,        Option11,
        cboAutomaticType,   Text1,           PushButton1,     PushButton2,
        chkSplitAtTracks,   chkStartOnSound, spinSoundLevel,  cboAfterSilence,
        spinSilenceSeconds, optWhatIsPlayed, optDefaultInput, optProgram,
        cboProgram,         optCall};
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    // textChanged also fires for text set by code, which putText1() relies on to store the name.
    connect(Text1, &QLineEdit::textChanged, this, [this] { Text1_Change(); });
    // Only the user's choice, not loading, writes the store.
    connect(cboAutomaticType, &QComboBox::activated, this, [this] { cboAutomaticType_Click(); });
    connect(PushButton1, &QPushButton::clicked, this, [this] { PushButton1_Click(); });
    connect(PushButton2, &QPushButton::clicked, this, [this] { PushButton2_Click(); });
    connect(cboProgram, &QComboBox::activated, this, [this] { cboProgram_Click(); });
    // Only the user's changes write the store; loading fills the controls first.
    connect(chkSplitAtTracks, &QCheckBox::clicked, this, [this] { storeTakeRules(); });
    connect(chkStartOnSound, &QCheckBox::clicked, this, [this] { storeTakeRules(); });
    connect(cboAfterSilence, &QComboBox::activated, this, [this] { storeTakeRules(); });
    // valueChanged, unlike clicked and activated, also fires for setValue() during loading, so the
    // flag keeps loading from writing the store.
    connect(spinSoundLevel, &QSpinBox::valueChanged, this, [this] {
        if (!m_loadingRules)
            storeTakeRules();
    });
    connect(spinSilenceSeconds, &QSpinBox::valueChanged, this, [this] {
        if (!m_loadingRules)
            storeTakeRules();
    });
    // Started by Form_Load() once the list and source option are first filled.
    m_programTimer = new QTimer(this);
    m_programTimer->setInterval(1000);
    connect(m_programTimer, &QTimer::timeout, this, [this] { refreshPrograms(); });
}

// The form lives on the stack for the duration of exec(). Dialog parenting points at it while it
// runs and back at parent afterwards.
void Form2::showModal(QWidget* parent) {
    Form2 form(parent);
    setDialogParent(&form);
    form.exec();
    setDialogParent(parent);
}

// Each step runs under the guard with its own number. Setting the options runs their handlers,
// which write back into RecorderState the same values they were set from.
void Form2::Form_Load() {
    Guard guard(QStringLiteral("Form2.Form_Load"));
    guard.step(100, [this] { RecolorControls(this); });
    guard.step(102, [this] { setWindowIcon(applicationIcon()); });
    guard.step(104, [this] { loadHandCursor(this); });
    guard.step(106, [this] { putText1(RecorderState.WaveFileName); });
    // No option is checked for a rate the window does not offer.
    guard.step(108, [this] {
        const QList<std::pair<int32_t, QRadioButton*>> rates = {
            {6000, optRate6000},   {8000, optRate8000},   {11025, optRate11025},
            {22050, optRate22050}, {44100, optRate44100}, {48000, optRate48000}};
        QRadioButton* match = nullptr;
        for (const auto& [rate, option] : rates) {
            if (rate == RecorderState.Rate)
                match = option;
        }
        selectOption(m_rateGroup, match);
    });
    guard.step(110, [this] {
        selectOption(m_channelsGroup, RecorderState.Channels == 1   ? optMono
                                      : RecorderState.Channels == 2 ? optStereo
                                                                    : nullptr);
    });
    guard.step(112, [this] {
        selectOption(m_resolutionGroup, RecorderState.Resolution == 8    ? opt8bits
                                        : RecorderState.Resolution == 16 ? opt16bits
                                                                         : nullptr);
    });
    guard.step(114, [this] {
        selectOption(m_savingGroup, RecorderState.WaveAutomaticSave ? Option11 : Option10);
    });
    guard.step(116, [this] {
        // Filling the list first makes it show the stored program, and it enables or disables
        // optProgram before an option is chosen.
        refreshPrograms();
        const bool program = !RecorderState.RecordProgramName.isEmpty() ||
                             !RecorderState.RecordProgramBinary.isEmpty();
        // Chosen in code, the program option must not take the list's entry over
        // the stored program: the list shows the stored one already.
        const QSignalBlocker quiet(optProgram);
        // A call takes precedence over the default input. The handlers of the other options clear
        // the program fields, which are already empty whenever they are chosen here.
        selectOption(m_sourceGroup, program                            ? optProgram
                                    : RecorderState.RecordCall         ? optCall
                                    : RecorderState.RecordDefaultInput ? optDefaultInput
                                                                       : optWhatIsPlayed);
        m_programTimer->start();
    });
    guard.step(118, [this] {
        // The index is used directly, so the combo's items must be in saveTypes() order.
        cboAutomaticType->setCurrentIndex(StoredSaveType(QStringLiteral("AutomaticSaveType")));
    });
    guard.step(120, [this] { loadTakeRules(); });
}

// One entry per program playing now, and the chosen program though it does not
// play; rebuilt only when that changes, so an open list is not disturbed.
void Form2::refreshPrograms() {
    // The playing flag is compared too, so a program that starts or stops playing rebuilds the
    // list with its label changed.
    struct Entry {
        QString name, binary, iconName;
        bool playing = true;
        bool operator==(const Entry&) const = default;
    };
    QList<Entry> entries;
    for (const modWave::CaptureProgram& program : modWave::CapturePrograms())
        entries.append({program.name, program.binary, program.iconName});
    const QString chosenName = RecorderState.RecordProgramName;
    const QString chosenBinary = RecorderState.RecordProgramBinary;
    const bool chosen = !chosenName.isEmpty() || !chosenBinary.isEmpty();
    const auto isChosen = [&](const Entry& e) {
        return chosen && e.name == chosenName && e.binary == chosenBinary;
    };
    // The stored program is appended as not playing when no program playing now matches both its
    // name and its binary.
    if (chosen && std::none_of(entries.begin(), entries.end(), isChosen))
        entries.append({chosenName, chosenBinary, QString(), false});

    QList<Entry> shown;
    // The entries shown are read back from the four data roles written below, so the two sets of
    // role numbers must stay the same.
    for (int i = 0; i < cboProgram->count(); ++i)
        shown.append({cboProgram->itemData(i, Qt::UserRole).toString(),
                      cboProgram->itemData(i, Qt::UserRole + 1).toString(),
                      cboProgram->itemData(i, Qt::UserRole + 2).toString(),
                      cboProgram->itemData(i, Qt::UserRole + 3).toBool()});
    if (shown != entries) {
        const QSignalBlocker quiet(cboProgram);
        // Each program uses its themed icon when there is one, and the generic icon otherwise.
        const QIcon generic = style()->standardIcon(QStyle::SP_MediaVolume);
        cboProgram->clear();
        for (const Entry& e : entries) {
            const QString text =
                e.playing ? e.name : QStringLiteral("%1 (not playing)").arg(e.name);
            cboProgram->addItem(QIcon::fromTheme(e.iconName, generic), text);
            const int i = cboProgram->count() - 1;
            cboProgram->setItemData(i, e.name, Qt::UserRole);
            cboProgram->setItemData(i, e.binary, Qt::UserRole + 1);
            cboProgram->setItemData(i, e.iconName, Qt::UserRole + 2);
            cboProgram->setItemData(i, e.playing, Qt::UserRole + 3);
        }
        // The stored program is chosen again when it is listed. Otherwise the first entry is
        // chosen, or none for an empty list. Signals are blocked, so this choice does not write
        // RecorderState.
        const auto at = std::find_if(entries.begin(), entries.end(), isChosen);
        cboProgram->setCurrentIndex(at == entries.end() ? (entries.isEmpty() ? -1 : 0)
                                                        : int(at - entries.begin()));
    }
    // Nothing to choose from: the option would record nothing.
    optProgram->setEnabled(cboProgram->count() > 0);
}

// Does nothing when the list is empty. Choosing a program clears the call flag, so a stored
// program is not paired with a call.
void Form2::chooseProgramEntry() {
    const int i = cboProgram->currentIndex();
    if (i < 0)
        return;
    RecorderState.RecordProgramName = cboProgram->itemData(i, Qt::UserRole).toString();
    RecorderState.RecordProgramBinary = cboProgram->itemData(i, Qt::UserRole + 1).toString();
    RecorderState.RecordCall = false;
}

void Form2::optProgram_Click() {
    chooseProgramEntry();
}

// Picking a program in the list chooses it.
void Form2::cboProgram_Click() {
    chooseProgramEntry();
    // Checking the option runs optProgram_Click(), which stores the same entry a second time; it
    // is skipped when the option is already checked.
    if (!optProgram->isChecked())
        optProgram->setChecked(true);
}

// Code that puts a name into the box runs the change handler even when the box
// already shows that name, so the name is always stored.
void Form2::putText1(const QString& text) {
    if (Text1->text() == text)
        Text1_Change();
    else
        Text1->setText(text);
}

// Runs on every keystroke, so the name in RecorderState and in the store always matches the box. A
// successful write ends a run of failures, so the next failure is reported again.
void Form2::Text1_Change() {
    RecorderState.WaveFileName = Text1->text();
    try {
        WriteSetting(QStringLiteral("WaveFileName"), RecorderState.WaveFileName);
        m_text1WriteFailing = false;
    } catch (const std::exception& e) {
        // One report per run of failures, not a box at every keystroke.
        if (!m_text1WriteFailing) {
            m_text1WriteFailing = true;
            ReportError(QStringLiteral("Form2.Text1_Change"), QString::fromStdString(e.what()),
                        102);
        }
    }
}

// The flag covers setValue(), which signals a change. setChecked() and setCurrentIndex() emit no
// clicked or activated. The combo's item order must match TakeRules::AfterSilence, whose value is
// used as the index.
void Form2::loadTakeRules() {
    m_loadingRules = true;
    const TakeRules rules = StoredTakeRules();
    chkSplitAtTracks->setChecked(rules.splitAtTracks);
    chkStartOnSound->setChecked(rules.startOnSound);
    spinSoundLevel->setValue(int(std::lround(rules.thresholdDb)));
    cboAfterSilence->setCurrentIndex(int(rules.afterSilence));
    spinSilenceSeconds->setValue(int(std::lround(rules.silenceSeconds)));
    m_loadingRules = false;
}

// All five controls are read each time, so any single change stores the whole set of rules.
void Form2::storeTakeRules() {
    Guard guard(QStringLiteral("Form2.storeTakeRules"));
    guard.step(100, [this] {
        TakeRules rules;
        rules.splitAtTracks = chkSplitAtTracks->isChecked();
        rules.startOnSound = chkStartOnSound->isChecked();
        rules.thresholdDb = spinSoundLevel->value();
        rules.afterSilence = TakeRules::AfterSilence(cboAfterSilence->currentIndex());
        rules.silenceSeconds = spinSilenceSeconds->value();
        StoreTakeRules(rules);
    });
}

// The name of the type is stored rather than the index. The index maps onto saveTypes() because
// the items were added in that order.
void Form2::cboAutomaticType_Click() {
    Guard guard(QStringLiteral("Form2.cboAutomaticType_Click"));
    guard.step(100, [this] {
        WriteSetting(QStringLiteral("AutomaticSaveType"),
                     saveTypes()[size_t(cboAutomaticType->currentIndex())].name);
    });
}

// A cancelled prompt gives no value, which leaves an empty name. putText1() then stores whatever
// the name is, even when the box already shows it.
void Form2::PushButton1_Click() {
    Guard guard(QStringLiteral("Form2.PushButton1_Click"));
    guard.step(100, [] {
        RecorderState.WaveFileName =
            dialogs()
                .prompt(QStringLiteral("Filename for automatic saving"),
                        QStringLiteral("Filename: "), RecorderState.WaveFileName)
                .value_or(QString());
    });
    guard.step(102, [this] { putText1(RecorderState.WaveFileName); });
}

void Form2::PushButton2_Click() {
    Guard guard(QStringLiteral("Form2.PushButton2_Click"));
    guard.step(100, [this] { close(); });
}

// The guard's second step runs pending events after the settings are saved.
void Form2::Form_QueryUnload() {
    Guard guard(QStringLiteral("Form2.Form_QueryUnload"));
    SaveRecorderSettings(guard, 100);
    guard.step(110, [] { QCoreApplication::processEvents(); });
}

// Every way of closing ends here, so the settings are always saved before the window goes.
void Form2::closeEvent(QCloseEvent* event) {
    Form_QueryUnload();
    event->accept();
    // While closing, done() only hides the window, which ends exec().
    done(QDialog::Rejected);
}

// Escape and reject() close like the close box, so the settings are always written.
void Form2::reject() {
    close();
}
