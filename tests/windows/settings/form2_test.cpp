/*
 * Tests for the settings window Form2, which drive its radio buttons, check boxes, combo boxes,
 * spin boxes, name field and buttons through QTest and then check the shared RecorderState and the
 * settings store. StoreFixture supplies the store helpers stored(), storedFive(), WriteSetting and
 * ReadSetting, and m_dialogs, which records each dialog shown and answers prompts from a script.
 * Each test sets RecorderState or the store first and only then builds Form2, because the tests
 * show that loading selects controls from them. Some controls write the store at once, and closing
 * the window by any way writes the rest. Form2ProgramTest also replaces modWave's MCI sender so
 * that the list of playing programs can change while a window is open.
 */
#include "StoreFixture.h"
#include "windows/settings/Form2.h"

#include "app/ReportError.h"
#include "engine/modWave.h"
#include "look/Look.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <functional>
#include <tuple>

namespace {

// Looks a child up by object name. On a miss it records a non-fatal failure naming the control and
// still returns null, so the test goes on; callers that must stop instead check the result with
// ASSERT_NE.
template <typename T> T* control(QWidget& form, const char* name) {
    T* widget = form.findChild<T*>(QString::fromLatin1(name));
    if (widget == nullptr)
        ADD_FAILURE() << "no control " << name;
    return widget;
}

// Collects the object names of every checked radio button in the form, frames included. It sorts
// them so the comparison does not depend on child order; QString sorts "Option11" before
// "opt16bits" because 'O' comes before 'o'.
QStringList checkedOptions(QWidget& form) {
    QStringList names;
    for (const QRadioButton* option : form.findChildren<QRadioButton*>()) {
        if (option->isChecked())
            names << option->objectName();
    }
    names.sort();
    return names;
}

// Also clears RecordCall, so no call recording is left over from an earlier case.
// RecordDefaultInput is left as it is, and tests that depend on it set it themselves.
void setState(int32_t rate, int16_t channels, int16_t resolution, const QString& name,
              bool automatic) {
    RecorderState.Rate = rate;
    RecorderState.Channels = channels;
    RecorderState.Resolution = resolution;
    RecorderState.WaveFileName = name;
    RecorderState.WaveAutomaticSave = automatic;
    RecorderState.RecordCall = false;
}

// The same five fields, in the same order as storedFive() lists them in the store, so one
// EXPECT_EQ compares the whole state.
auto stateFive() {
    return std::tuple(RecorderState.Rate, RecorderState.Channels, RecorderState.Resolution,
                      RecorderState.WaveFileName, RecorderState.WaveAutomaticSave);
}

void click(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

} // namespace

class Form2Test : public StoreFixture {};

// The last case uses a rate, a channel count and a resolution that match no option, so only the
// save and source buttons end up checked. Closing still writes those odd values back unchanged,
// with booleans written as "True" or "False".
TEST_F(Form2Test, LoadingSelectsTheStateWithoutChangingItAndClosingWritesItBack) {
    struct Case {
        int32_t rate;
        int16_t channels;
        int16_t resolution;
        bool automatic;
        bool defaultInput;
        QStringList selected;
        QStringList written;
    };
    const QList<Case> cases = {
        {44100,
         1,
         16,
         true,
         false,
         {"Option11", "opt16bits", "optMono", "optRate44100", "optWhatIsPlayed"},
         {"44100", "1", "16", "/tmp/a.wav", "True", "False"}},
        {6000,
         2,
         8,
         false,
         true,
         {"Option10", "opt8bits", "optDefaultInput", "optRate6000", "optStereo"},
         {"6000", "2", "8", "/tmp/a.wav", "False", "True"}},
        {48000,
         2,
         16,
         true,
         false,
         {"Option11", "opt16bits", "optRate48000", "optStereo", "optWhatIsPlayed"},
         {"48000", "2", "16", "/tmp/a.wav", "True", "False"}},
        {12345,
         3,
         20,
         false,
         false,
         {"Option10", "optWhatIsPlayed"},
         {"12345", "3", "20", "/tmp/a.wav", "False", "False"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        setState(c.rate, c.channels, c.resolution, "/tmp/a.wav", c.automatic);
        RecorderState.RecordDefaultInput = c.defaultInput;
        // Taken before the window exists, so the comparison after show() proves that loading
        // changed nothing.
        const auto before = stateFive();

        Form2 form;
        form.show();
        EXPECT_EQ(checkedOptions(form), c.selected);
        EXPECT_EQ(stateFive(), before);
        EXPECT_EQ(RecorderState.RecordDefaultInput, c.defaultInput);
        EXPECT_EQ(control<QLineEdit>(form, "Text1")->text(), "/tmp/a.wav");
        EXPECT_EQ(stored("WaveFileName"), "/tmp/a.wav");

        form.close();
        EXPECT_FALSE(form.isVisible());
        // Five values plus the source flag, six strings in all, in the order the case lists them.
        EXPECT_EQ(storedFive() << stored("RecordDefaultInput"), c.written);
    }
    // Across all four cases, loading and closing show no dialog.
    EXPECT_TRUE(m_dialogs.shown.isEmpty());
}

TEST_F(Form2Test, OptionsSetTheStateAtOnceAndCloseButtonWritesIt) {
    setState(11025, 1, 16, "a.wav", false);
    Form2 form;
    form.show();

    // The source clicks go call, played, call, default input. Choosing one source must clear the
    // flags of the others in the state, not only in the buttons.
    const QList<std::tuple<const char*, std::function<bool()>>> clicks = {
        {"optRate22050", [] { return RecorderState.Rate == 22050; }},
        {"optRate48000", [] { return RecorderState.Rate == 48000; }},
        {"optRate6000", [] { return RecorderState.Rate == 6000; }},
        {"optStereo", [] { return RecorderState.Channels == 2; }},
        {"opt8bits", [] { return RecorderState.Resolution == 8; }},
        {"Option11", [] { return RecorderState.WaveAutomaticSave; }},
        {"Option10", [] { return !RecorderState.WaveAutomaticSave; }},
        {"optDefaultInput", [] { return RecorderState.RecordDefaultInput; }},
        {"optWhatIsPlayed", [] { return !RecorderState.RecordDefaultInput; }},
        {"optCall", [] { return RecorderState.RecordCall && !RecorderState.RecordDefaultInput; }},
        {"optWhatIsPlayed",
         [] { return !RecorderState.RecordCall && !RecorderState.RecordDefaultInput; }},
        {"optCall", [] { return RecorderState.RecordCall; }},
        {"optDefaultInput",
         [] { return RecorderState.RecordDefaultInput && !RecorderState.RecordCall; }},
    };
    for (const auto& [name, holds] : clicks) {
        click(control<QRadioButton>(form, name));
        EXPECT_TRUE(holds()) << name;
    }
    // Every click above changed RecorderState at once, but the store still lacks Rate until the
    // window closes.
    EXPECT_EQ(stored("Rate"), "<absent>") << "the store is written when the window closes";

    click(control<QPushButton>(form, "PushButton2"));
    EXPECT_FALSE(form.isVisible());
    // These are the values from the last clicks: 6000 Hz, stereo, 8 bits, the name untouched, and
    // manual save because Option10 came after Option11.
    EXPECT_EQ(storedFive(), QStringList({"6000", "2", "8", "a.wav", "False"}));
    EXPECT_EQ(stored("RecordDefaultInput"), "True");
}

// The choice of what is recorded has a frame of its own below everything else.
TEST_F(Form2Test, SourceFrameLiesBelowTheOtherControls) {
    Form2 form;
    const QGroupBox* frame = control<QGroupBox>(form, "Frame5");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->title(), "What is recorded");
    EXPECT_EQ(control<QRadioButton>(form, "optWhatIsPlayed")->text(), "What this computer plays");
    EXPECT_EQ(control<QRadioButton>(form, "optDefaultInput")->text(), "Default input");
    EXPECT_EQ(control<QRadioButton>(form, "optCall")->text(), "This computer and the microphone");
    for (const QWidget* other : form.findChildren<QWidget*>()) {
        // Only direct children of the form are compared; controls inside frames move with their
        // frame.
        if (other->parentWidget() != &form || other == frame)
            continue;
        EXPECT_LE(other->geometry().bottom(), frame->geometry().top())
            << other->objectName().toStdString();
    }
    EXPECT_LE(frame->geometry().bottom(), form.height());
}

TEST_F(Form2Test, ControlsLieInsideTheirFramesAndNoneCoversAnother) {
    Form2 form;
    form.show();
    // The form and every group box are checked the same way, each against its own direct children.
    QList<QWidget*> parents = {&form};
    for (QGroupBox* frame : form.findChildren<QGroupBox*>())
        parents << frame;
    for (QWidget* parent : parents) {
        QList<QWidget*> controls;
        for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // Hidden controls and separate windows take no space in the parent, so they are left
            // out of the overlap check.
            if (!child->isWindow() && child->isVisible())
                controls << child;
        }
        for (qsizetype i = 0; i < controls.size(); ++i) {
            const QString name = controls[i]->objectName();
            EXPECT_TRUE(parent->rect().contains(controls[i]->geometry())) << name.toStdString();
            // Starting at i + 1 checks each pair once and never a control against itself.
            for (qsizetype j = i + 1; j < controls.size(); ++j) {
                EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
                    << name.toStdString() << " and " << controls[j]->objectName().toStdString();
            }
        }
    }
}

TEST_F(Form2Test, AutomaticSaveTypeShowsTheStoredOneAndIsStoredWhenChosen) {
    // An absent value or an unknown one such as "AIFF" shows WAV. "ogg vorbis" shows "Ogg Vorbis",
    // so a stored value is matched without regard to case.
    const std::pair<std::optional<QString>, QString> storedAndShown[] = {
        {std::nullopt, "WAV"}, {"MP3", "MP3"}, {"ogg vorbis", "Ogg Vorbis"}, {"AIFF", "WAV"}};
    for (const auto& [inStore, shown] : storedAndShown) {
        SCOPED_TRACE(inStore.value_or("<absent>").toStdString());
        // Nothing is removed between cases, so each write overwrites the last one; the first case
        // runs with the key absent.
        if (inStore)
            WriteSetting("AutomaticSaveType", *inStore);
        Form2 form;
        form.show();
        auto* type = control<QComboBox>(form, "cboAutomaticType");
        EXPECT_EQ(type->currentText(), shown);
        EXPECT_EQ(stored("AutomaticSaveType"), inStore.value_or("<absent>"))
            << "loading writes nothing";
        form.close();
    }

    // The store still holds "AIFF" here, so the box starts on WAV. Two Down presses move two
    // entries on, to "Ogg Vorbis", and that choice is stored before the window closes.
    Form2 form;
    form.show();
    auto* type = control<QComboBox>(form, "cboAutomaticType");
    EXPECT_EQ(type->count(), 5);
    type->setFocus();
    QTest::keyClick(type, Qt::Key_Down);
    QTest::keyClick(type, Qt::Key_Down);
    EXPECT_EQ(type->currentText(), "Ogg Vorbis");
    EXPECT_EQ(stored("AutomaticSaveType"), "Ogg Vorbis") << "stored at once";
    form.close();
    EXPECT_EQ(stored("AutomaticSaveType"), "Ogg Vorbis");
}

TEST_F(Form2Test, TypingStoresTheNameAtEveryKeystroke) {
    setState(11025, 1, 16, "", true);
    Form2 form;
    form.show();
    auto* text1 = control<QLineEdit>(form, "Text1");

    QStringList inState;
    QStringList inStore;
    // Qt calls slots in the order they were connected, and the form connected its own handler when
    // it was built. This lambda therefore sees what the form already wrote for each keystroke.
    QObject::connect(text1, &QLineEdit::textChanged, text1, [&] {
        inState << RecorderState.WaveFileName;
        inStore << stored("WaveFileName");
    });
    QTest::keyClicks(text1, "a\\b.wav");

    // One entry per keystroke, seven in all, with the backslash kept as typed.
    const QStringList prefixes = {"a", "a\\", "a\\b", "a\\b.", "a\\b.w", "a\\b.wa", "a\\b.wav"};
    EXPECT_EQ(inState, prefixes);
    EXPECT_EQ(inStore, prefixes);
    form.close();
    EXPECT_EQ(stored("WaveFileName"), "a\\b.wav");
    EXPECT_EQ(RecorderState.WaveFileName, "a\\b.wav");
}

TEST_F(Form2Test, FilenamePromptReplacesTheNameAndCancelEmptiesIt) {
    // A typed path and a cancelled prompt; a cancelled prompt is given as nullopt.
    const QList<std::optional<QString>> answers = {"/music/new.wav", std::nullopt};
    for (const std::optional<QString>& answer : answers) {
        setState(11025, 1, 16, "old.wav", true);
        // Cleared on each pass so that exactly one dialog, the prompt, is recorded for that pass.
        m_dialogs.clear();
        m_dialogs.promptAnswers = {answer};
        Form2 form;
        form.show();

        click(control<QPushButton>(form, "PushButton1"));

        ASSERT_EQ(m_dialogs.shown.size(), 1);
        const ScriptedDialogs::Shown& prompt = m_dialogs.shown.front();
        EXPECT_EQ(prompt.kind, ScriptedDialogs::Kind::Prompt);
        EXPECT_EQ(prompt.title, "Filename for automatic saving");
        EXPECT_EQ(prompt.text, "Filename: ");
        EXPECT_EQ(prompt.initial, "old.wav");
        // A cancel maps to an empty string, and that empty name replaces "old.wav" in the state,
        // the field and the store.
        const QString expected = answer.value_or(QString());
        EXPECT_EQ(RecorderState.WaveFileName, expected);
        EXPECT_EQ(control<QLineEdit>(form, "Text1")->text(), expected);
        EXPECT_EQ(stored("WaveFileName"), expected);
    }
}

TEST_F(Form2Test, FailingStoreIsReportedAndTheWindowGoesOnAndCloses) {
    makeStoreUnwritable();
    setState(11025, 1, 16, "x", true);
    Form2 form;
    form.show();
    QTest::keyClicks(control<QLineEdit>(form, "Text1"), "yz");
    // A failing store does not stop the state from taking each keystroke.
    EXPECT_EQ(RecorderState.WaveFileName, "xyz");

    form.close();
    EXPECT_FALSE(form.isVisible());
    const QStringList texts = m_dialogs.messageTexts();
    // Ten reports in all: one from typing and nine from closing, one for each key written at
    // close.
    ASSERT_EQ(texts.size(), 10) << texts.join("\n").toStdString();
    // One report for the failing name, not one per keystroke.
    EXPECT_TRUE(texts[0].startsWith("Cannot write the setting WaveFileName "));
    EXPECT_TRUE(texts[0].endsWith(errorReportText("Form2.Text1_Change", "", 102)));
    const QStringList keys = {"Rate",
                              "Channels",
                              "Resolution",
                              "WaveFileName",
                              "WaveAutomaticSave",
                              "RecordDefaultInput",
                              "RecordProgramName",
                              "RecordProgramBinary",
                              "RecordCall"};
    // The expected steps go 100 to 108 in twos for the first five keys, then 109 for each of the
    // last four keys.
    const QList<int> steps = {100, 102, 104, 106, 108, 109, 109, 109, 109};
    for (int i = 0; i < keys.size(); ++i) {
        EXPECT_TRUE(texts[i + 1].startsWith("Cannot write the setting " + keys[i] + " "));
        EXPECT_TRUE(texts[i + 1].endsWith(errorReportText("Form2.Form_QueryUnload", "", steps[i])));
    }
}

TEST_F(Form2Test, ShownModallyEveryWayOfClosingWritesTheSettings) {
    const QList<std::tuple<const char*, std::function<void(QWidget*)>>> ways = {
        {"Close button", [](QWidget* form) { click(control<QPushButton>(*form, "PushButton2")); }},
        {"close box", [](QWidget* form) { form->close(); }},
        {"Escape", [](QWidget* form) { QTest::keyClick(form, Qt::Key_Escape); }},
    };
    // Each pass raises the rate, to 8001, 8002 and 8003, so the stored rate proves this pass's
    // close wrote the settings.
    int32_t rate = 8000;
    for (const auto& [way, closeIt] : ways) {
        SCOPED_TRACE(way);
        setState(++rate, 2, 8, "auto.wav", false);
        bool wasModal = false;
        // showModal blocks in its own event loop, so the closing is queued with a zero-delay timer
        // that runs inside that loop. The timer finds the window by its object name among the
        // visible top-level windows.
        QTimer::singleShot(0, [&, closeIt = closeIt] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (window->objectName() == "Form2" && window->isVisible()) {
                    wasModal = window->isModal();
                    closeIt(window);
                }
            }
        });
        Form2::showModal(nullptr);
        EXPECT_TRUE(wasModal);
        EXPECT_EQ(storedFive(),
                  QStringList({QString::number(rate), "2", "8", "auto.wav", "False"}));
    }
}

TEST_F(Form2Test, PointerShowsTheHandOverButtonsAndDefaultOverFramesAndBackground) {
    QTemporaryDir program;
    // The cursor file sits in a temporary program folder that is set only while the form is built.
    // Resetting it before show() shows that the form loads the cursor when it is constructed.
    ASSERT_TRUE(QFile::copy(ECHOTRAP_HAND_CURSOR, program.filePath("HAND-M.CUR")));
    setProgramFolder(program.path());
    setState(11025, 1, 16, "", true);
    Form2 form;
    setProgramFolder(QString());
    form.show();

    // Sends a synthetic move at (2, 2) inside the widget and reports whether the form's cursor is
    // now a bitmap cursor, which is the hand.
    const auto moveOver = [&form](QWidget* widget) {
        QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
        return form.cursor().shape() == Qt::BitmapCursor;
    };
    const QList<QWidget*> areas = {
        control<QGroupBox>(form, "Frame1"), control<QGroupBox>(form, "Frame2"),
        control<QGroupBox>(form, "Frame3"), control<QGroupBox>(form, "Frame4"), &form};
    // Each area is tried twice, once after each button. The hand appears over a button, stays over
    // an option or the name field, and goes only over a frame or the bare form.
    for (QWidget* area : areas) {
        for (const char* button : {"PushButton1", "PushButton2"}) {
            EXPECT_TRUE(moveOver(control<QPushButton>(form, button))) << button;
            EXPECT_TRUE(moveOver(control<QRadioButton>(form, "optMono"))) << "the hand stays";
            EXPECT_TRUE(moveOver(control<QLineEdit>(form, "Text1"))) << "the hand stays";
            EXPECT_FALSE(moveOver(area)) << area->objectName().toStdString();
        }
    }
}

// Return presses a focused button, as Space does, but never one while typing a name.
TEST_F(Form2Test, ReturnPressesTheFocusedButtonOnly) {
    setState(11025, 1, 16, "auto.wav", true);
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        SCOPED_TRACE(key);
        bool closed = false;
        // Runs inside showModal's loop. Return in the name field must leave the window open, and
        // then the given key on the focused Close button must close it.
        QTimer::singleShot(0, [&] {
            QWidget* form = QApplication::activeModalWidget();
            ASSERT_NE(form, nullptr);
            auto* name = control<QLineEdit>(*form, "Text1");
            name->setFocus();
            QTest::keyClick(name, Qt::Key_Return);
            EXPECT_TRUE(form->isVisible());
            for (const char* button : {"PushButton1", "PushButton2"})
                EXPECT_FALSE(control<QPushButton>(*form, button)->toolTip().isEmpty()) << button;
            auto* close = control<QPushButton>(*form, "PushButton2");
            close->setFocus();
            QTest::keyClick(close, key);
            closed = !form->isVisible();
            // The window is closed anyway, so showModal returns even when the key did not close
            // it.
            form->close();
        });
        Form2::showModal(nullptr);
        EXPECT_TRUE(closed);
    }
}

// The device's answer to "status capture programs", changed as the test goes on.
class Form2ProgramTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        // Answers only "status capture programs" with the current value of playing. Any other
        // command, or a null or empty buffer, returns a nonzero code. The reply is cut to capacity
        // - 1 bytes and NUL-terminated; a capacity of 5 with "Alpha…" gives "Alph".
        modWave::setMciSender([this](std::string_view command, char* area, int capacity) {
            if (command != "status capture programs" || area == nullptr || capacity <= 0)
                return 263;
            const QByteArray reply = playing.toUtf8().left(capacity - 1);
            std::copy(reply.begin(), reply.end(), area);
            area[reply.size()] = '\0';
            return 0;
        });
    }
    void TearDown() override {
        // The sender is reset before the fixture's own teardown, so later tests do not reach this
        // fixture's playing member.
        modWave::setMciSender({});
        StoreFixture::TearDown();
    }
    static QStringList entries(QComboBox* box) {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i)
            texts << box->itemText(i);
        return texts;
    }

    // One line per program with tab-separated fields. The first field becomes the list entry and
    // the second the stored binary: "Alpha\tpacat\t" gives "Alpha" and "pacat".
    QString playing;
};

TEST_F(Form2ProgramTest, ListsProgramsPlayingAndKeepsAChosenOneThatDoesNot) {
    playing = "Alpha\tpacat\t\nBeta\tpacat\taudio-player";
    RecorderState.RecordProgramName = "Gamma";
    RecorderState.RecordProgramBinary = "gamma";
    Form2 form;
    form.show();
    auto* list = control<QComboBox>(form, "cboProgram");
    auto* option = control<QRadioButton>(form, "optProgram");
    EXPECT_TRUE(option->isChecked());
    // A chosen program that is not in the reply is still listed last, with " (not playing)", and
    // stays selected.
    EXPECT_EQ(entries(list), QStringList({"Alpha", "Beta", "Gamma (not playing)"}));
    EXPECT_EQ(list->currentText(), "Gamma (not playing)");

    // Refreshed while the window is open.
    playing = "Alpha\tpacat\t\nGamma\tgamma\t";
    // The list is refreshed while the window is open, so the test polls for up to three seconds.
    QTRY_COMPARE_WITH_TIMEOUT(entries(list), QStringList({"Alpha", "Gamma"}), 3000);
    EXPECT_EQ(list->currentText(), "Gamma");
    EXPECT_EQ(RecorderState.RecordProgramName, "Gamma");

    // Picking another entry chooses it; another option forgets it; the program
    // option takes the entry shown.
    list->setCurrentIndex(0);
    // setCurrentIndex does not emit activated, which Qt sends only for user choices, so the signal
    // is emitted by hand to act as a pick.
    emit list->activated(0);
    EXPECT_EQ(RecorderState.RecordProgramName, "Alpha");
    EXPECT_EQ(RecorderState.RecordProgramBinary, "pacat");
    click(control<QRadioButton>(form, "optDefaultInput"));
    // Choosing another source clears the program name in the state.
    EXPECT_EQ(RecorderState.RecordProgramName, "");
    EXPECT_TRUE(RecorderState.RecordDefaultInput);
    click(option);
    // Choosing the program option again takes the entry the list shows, not the earlier Gamma.
    EXPECT_EQ(RecorderState.RecordProgramName, "Alpha");
    form.close();
    EXPECT_EQ(stored("RecordProgramName"), "Alpha");
    EXPECT_EQ(stored("RecordProgramBinary"), "pacat");
}

TEST_F(Form2ProgramTest, NothingPlayingAndNothingChosenLeavesTheOptionOff) {
    Form2 form;
    form.show();
    EXPECT_FALSE(control<QRadioButton>(form, "optProgram")->isEnabled());
    EXPECT_EQ(control<QComboBox>(form, "cboProgram")->count(), 0);
    playing = "Alpha\tpacat\t";
    // The option is enabled once a program plays, but it is not chosen for the user; the source
    // stays at what is played.
    QTRY_VERIFY_WITH_TIMEOUT(control<QRadioButton>(form, "optProgram")->isEnabled(), 3000);
    EXPECT_TRUE(control<QRadioButton>(form, "optWhatIsPlayed")->isChecked());
    form.close();
    EXPECT_EQ(stored("RecordProgramName"), "");
}

TEST_F(Form2Test, SoundSilenceAndTrackOptionsShowTheStoreAndStoreTheUsersChoice) {
    struct Case {
        const char* name;
        QList<std::pair<QString, QString>> stored;
        bool tracks, onSound;
        int level;
        int after;
        int seconds;
    };
    const QList<Case> cases = {
        {"nothing stored: all off, -45 dBFS, 5 s", {}, false, false, -45, 0, 5},
        {"stored choices",
         {{"SplitAtTracks", "True"},
          {"StartOnSound", "True"},
          {"SoundLevelDb", "-30"},
          {"AfterSilence", "Split"},
          {"SilenceSeconds", "8"}},
         true,
         true,
         -30,
         2,
         8},
        {"values that make no sense read as the defaults",
         {{"SplitAtTracks", "yes"},
          {"StartOnSound", "1"},
          {"SoundLevelDb", "loud"},
          {"AfterSilence", "Explode"},
          {"SilenceSeconds", "-3"}},
         false,
         false,
         -45,
         0,
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty store, so none of the values written in earlier cases
        // remain.
        QFile::remove(settingsFilePath());
        for (const auto& [key, value] : c.stored)
            WriteSetting(key, value);
        Form2 form;
        form.show();
        EXPECT_EQ(control<QCheckBox>(form, "chkSplitAtTracks")->isChecked(), c.tracks);
        EXPECT_EQ(control<QCheckBox>(form, "chkStartOnSound")->isChecked(), c.onSound);
        EXPECT_EQ(control<QSpinBox>(form, "spinSoundLevel")->value(), c.level);
        EXPECT_EQ(control<QComboBox>(form, "cboAfterSilence")->currentIndex(), c.after);
        EXPECT_EQ(control<QSpinBox>(form, "spinSilenceSeconds")->value(), c.seconds);
        // Opening the window writes nothing.
        EXPECT_EQ(ReadSetting("AfterSilence", "<absent>"),
                  c.stored.isEmpty() ? QString("<absent>") : c.stored[3].second);
    }

    // From here on the store starts empty. SplitAtTracks is checked right after the click, so a
    // check box writes the store at once.
    QFile::remove(settingsFilePath());
    Form2 form;
    form.show();
    click(control<QCheckBox>(form, "chkSplitAtTracks"));
    EXPECT_EQ(ReadSetting("SplitAtTracks", ""), "True");
    click(control<QCheckBox>(form, "chkStartOnSound"));
    control<QSpinBox>(form, "spinSoundLevel")->setValue(-38);
    auto* after = control<QComboBox>(form, "cboAfterSilence");
    after->setCurrentIndex(1);
    // activated is emitted by hand, as for the program list; index 1 reads back below as Stop,
    // while a stored "Split" showed as index 2.
    emit after->activated(1);
    control<QSpinBox>(form, "spinSilenceSeconds")->setValue(12);
    const TakeRules rules = StoredTakeRules();
    EXPECT_TRUE(rules.splitAtTracks);
    EXPECT_TRUE(rules.startOnSound);
    EXPECT_EQ(rules.thresholdDb, -38);
    EXPECT_EQ(rules.afterSilence, TakeRules::AfterSilence::Stop);
    EXPECT_EQ(rules.silenceSeconds, 12);
    click(control<QCheckBox>(form, "chkSplitAtTracks"));
    // A second click unchecks the box and stores false at once.
    EXPECT_FALSE(StoredTakeRules().splitAtTracks);
}
