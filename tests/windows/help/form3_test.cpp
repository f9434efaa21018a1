/*
 * Tests the help window Form3 through its accessors. Each fixture gets a fresh temporary program
 * folder, scripted dialogs that record any message box, and a Form3 held by a QPointer, so a form
 * that deletes itself reads as null. Tests click through the steps and compare the label, picture
 * size, scroll bars and accessible text with expected values. They also feed chosen picture sizes
 * to LayoutStepPicture and check cursor loading, resizing, keys, and where besidePosition places
 * the window.
 */
#include "ScriptedDialogs.h"
#include "look/Look.h"
#include "windows/help/Form3.h"
#include "windows/help/HelpSteps.h"

#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Each step picture's own size; fitted() scales these into the viewport's inside.
const QSize stepSizes[] = {{600, 496}, {600, 496}, {600, 496}, {600, 496}, {600, 496}};

struct Bar {
    bool enabled;
    int maximum; // when enabled
    // The factor the form reports; it is compared even when the bar is disabled.
    int factor;
};

void expectBar(const QScrollBar* bar, int factor, const Bar& expected, const char* name) {
    EXPECT_EQ(bar->isEnabled(), expected.enabled) << name;
    // isVisibleTo the parent tests the bar's own shown state, so it holds even when the window is
    // not shown.
    EXPECT_EQ(bar->isVisibleTo(bar->parentWidget()), expected.enabled) << name;
    EXPECT_EQ(factor, expected.factor) << name;
    if (expected.enabled) {
        EXPECT_EQ(bar->maximum(), expected.maximum) << name;
        EXPECT_EQ(bar->value(), 0) << name;
    }
}

class HelpWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        // The program folder is set before the form is built; tests that place files there delete
        // the form and build it again.
        setProgramFolder(folder.path());
        form = new Form3;
    }
    void TearDown() override {
        // A form that already deleted itself leaves the QPointer null, and deleting null does
        // nothing.
        delete form.data();
        setProgramFolder(QString());
    }

    // The picture as large as the viewport's inside allows, in its own proportions.
    QSize fitted(int index) const {
        // E.g. for a 504 x 418 inside, 600 x 496 fits the width first: 496 × 504 / 600 = 416,
        // giving 504 x 416.
        return stepSizes[index].scaled(form->picture2()->contentsRect().size(),
                                       Qt::KeepAspectRatio);
    }

    void expectStep(int index) const {
        EXPECT_EQ(form->currentStep(), index);
        EXPECT_EQ(form->label1()->text(), QStringLiteral("Step %1").arg(index + 1));
        EXPECT_EQ(form->picture1()->size(), fitted(index));
        // Only one dimension has to fill the viewport; the aspect ratio limits the other.
        EXPECT_TRUE(form->picture1()->width() == form->picture2()->contentsRect().width() ||
                    form->picture1()->height() == form->picture2()->contentsRect().height());
        // Equal cache keys mean the shown picture shares the step's pixmap data, not merely an
        // equal image.
        EXPECT_EQ(form->picture1()->picture().cacheKey(), form->stepPicture(index).cacheKey());
    }

    QTemporaryDir folder;
    ScriptedDialogs dialogs;
    QPointer<Form3> form;
};

TEST_F(HelpWindow, OpensOnStepOneLaidOutAndRecolored) {
    EXPECT_TRUE(dialogs.shown.isEmpty());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Help"));
    EXPECT_EQ(form->size(), QSize(536, 488));
    EXPECT_EQ(form->picture2()->geometry(), QRect(8, 8, 504, 418));
    expectStep(0);
    EXPECT_EQ(form->picture1()->pos(), QPoint(0, 0));
    // A picture that fits needs no scrolling.
    expectBar(form->hScroll1(), form->hScrollFactor(), {false, 0, 0}, "horizontal");
    expectBar(form->vScroll1(), form->vScrollFactor(), {false, 0, 0}, "vertical");
    EXPECT_EQ(form->minimumSize().width(), 536);
    // Only the width is held at the default size; the height may shrink below it.
    EXPECT_LT(form->minimumSize().height(), 488);
    EXPECT_NE(form->maximumSize(), form->minimumSize()) << "resizable";

    const QColor face = QApplication::palette("QPushButton").color(QPalette::Button);
    EXPECT_EQ(form->palette().color(QPalette::Window), face);
    EXPECT_EQ(form->label1()->palette().color(QPalette::Window), face);
    EXPECT_EQ(form->picture2()->palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_FALSE(form->windowIcon().isNull());
}

// The words drawn into each picture reach a screen reader as its description, step
// by step, around the wrap; they cover what the program does and where it is told.
TEST_F(HelpWindow, EachPictureDescribesItsWords) {
    const struct {
        const char* title;
        QStringList mentions;
    } steps[] = {
        {"Start recording", {"Start Recording", "one program", "Schedule"}},
        {"Play something", {"dBFS", "silence", "full scale"}},
        {"Stop", {"Stop Recording", "Reset"}},
        {"Where the file is", {"Filename", "Music folder", "Save"}},
        {"Choose what is recorded and how",
         {"One program", "Filename", "Schedule", "echotrap record --help", "man echotrap"}},
    };
    // Seven clicks pass all five steps and wrap past the last, so steps 1 and 2 are checked again.
    for (int i = 0; i < 7; ++i) {
        const int step = i % 5;
        SCOPED_TRACE(step);
        EXPECT_EQ(form->picture1()->accessibleName(), QStringLiteral("Step %1").arg(step + 1));
        const QString description = form->picture1()->accessibleDescription();
        EXPECT_TRUE(description.startsWith(QStringLiteral("Step %1: %2. ")
                                               .arg(step + 1)
                                               .arg(QString::fromLatin1(steps[step].title))))
            << description.toStdString();
        for (const QString& word : steps[step].mentions)
            EXPECT_TRUE(description.contains(word)) << word.toStdString();
        EXPECT_EQ(helpSteps()[size_t(step)].title, QString::fromLatin1(steps[step].title));
        form->pushButton2()->click();
    }
}

// Shown at its own size on a small laptop's screen, the whole picture is in view
// and no scroll bar is there.
TEST_F(HelpWindow, DefaultSizeShowsThePictureWholeOnASmallScreen) {
    const QRect screen(0, 0, 1366, 768);
    const QRect available = screen.adjusted(0, 32, 0, -40); // a panel above and below
    // Decorations of a title bar and borders, generously.
    const QSize frame = form->size() + QSize(2 * 8, 40 + 8);
    // The window plus the assumed frame fits if intersecting leaves its size whole: 536 + 16 = 552
    // by 488 + 48 = 536, inside 1366 by 696.
    EXPECT_TRUE(QRect(available.topLeft(), frame).intersected(available).size() == frame);
    for (int i = 0; i < Form3::StepCount; ++i) {
        SCOPED_TRACE(i);
        // The picture's geometry is relative to the viewport's contents, so it is shifted by their
        // origin before the containment test.
        EXPECT_TRUE(form->picture2()->contentsRect().contains(
            form->picture1()->geometry().translated(form->picture2()->contentsRect().topLeft())));
        EXPECT_FALSE(form->hScroll1()->isVisibleTo(form));
        EXPECT_FALSE(form->vScroll1()->isVisibleTo(form));
        form->pushButton2()->click();
    }
}

TEST_F(HelpWindow, LayoutFollowsThePictureSize) {
    // The cases expect bars set by the overflow past a 504 x 418 inside. Up to 100 pixels scroll
    // one per step, e.g. 604 wide gives maximum 100 with factor 1. Beyond that the steps are 10,
    // with the maximum rounded half to even: 629 wide overflows by 125, which is 12.5 and gives
    // 12.
    const struct {
        QSize picture;
        Bar horizontal;
        Bar vertical;
    } cases[] = {
        {{608, 416}, {true, 10, 10}, {false, 0, 0}}, {{512, 455}, {true, 8, 1}, {true, 37, 1}},
        {{400, 455}, {false, 0, 0}, {true, 37, 1}},  {{504, 418}, {false, 0, 0}, {false, 0, 0}},
        {{604, 418}, {true, 100, 1}, {false, 0, 0}}, {{605, 418}, {true, 10, 10}, {false, 0, 0}},
        {{609, 418}, {true, 10, 10}, {false, 0, 0}}, // 10.5 rounds to the even 10
        {{619, 418}, {true, 12, 10}, {false, 0, 0}}, // 11.5 to 12
        {{629, 418}, {true, 12, 10}, {false, 0, 0}}, // 12.5 to 12
        {{504, 543}, {false, 0, 0}, {true, 12, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.picture.width() << " x " << c.picture.height());
        // Each case starts with the bar at its maximum and the picture off the origin, so the
        // checks show that LayoutStepPicture resets both.
        form->hScroll1()->setValue(form->hScroll1()->maximum());
        form->picture1()->resize(c.picture);
        form->picture1()->move(-5, -5);
        form->LayoutStepPicture();
        EXPECT_EQ(form->picture1()->pos(), QPoint(0, 0));
        expectBar(form->hScroll1(), form->hScrollFactor(), c.horizontal, "horizontal");
        expectBar(form->vScroll1(), form->vScrollFactor(), c.vertical, "vertical");
    }
}

TEST_F(HelpWindow, ScrollingMovesThePictureByTheFactorOnlyWhenTheThumbIsReleased) {
    form->picture1()->resize(608, 455);
    form->LayoutStepPicture();
    form->hScroll1()->setValue(7);
    form->vScroll1()->setValue(5);
    // With factors 10 and 1 for a 608 x 455 picture, value 7 moves it to x -70 and value 5 to y
    // -5.
    EXPECT_EQ(form->picture1()->pos(), QPoint(-70, -5));

    form->hScroll1()->setSliderDown(true);
    // While the thumb is held, moving it leaves the picture in place. Only on release does
    // position 3 take effect, as -30.
    form->hScroll1()->setSliderPosition(3);
    EXPECT_EQ(form->picture1()->x(), -70);
    form->hScroll1()->setSliderDown(false);
    EXPECT_EQ(form->picture1()->x(), -30);
}

TEST_F(HelpWindow, StepsWrapAroundBothWaysAndEachStepIsLaidOutAgain) {
    // Going back from step one wraps to the last step.
    form->pushButton1()->click();
    expectStep(4);
    expectBar(form->hScroll1(), form->hScrollFactor(), {false, 0, 0}, "horizontal");
    expectBar(form->vScroll1(), form->vScrollFactor(), {false, 0, 0}, "vertical");
    form->pushButton2()->click();
    expectStep(0);

    for (int i = 1; i <= 5; ++i) {
        form->pushButton2()->click();
        expectStep(i % 5);
    }
    for (int i = 1; i <= 5; ++i) {
        form->pushButton1()->click();
        // (5 - i) % 5 walks 4, 3, 2, 1, 0 back from step 0.
        expectStep((5 - i) % 5);
    }
    form->pushButton2()->click();
    form->pushButton2()->click();
    form->pushButton2()->click();
    expectStep(3);
    expectBar(form->hScroll1(), form->hScrollFactor(), {false, 0, 0}, "horizontal");
    expectBar(form->vScroll1(), form->vScrollFactor(), {false, 0, 0}, "vertical");
    EXPECT_TRUE(dialogs.shown.isEmpty());
}

TEST_F(HelpWindow, ClosingUnloadsAndReopeningStartsAtStepOne) {
    form->pushButton2()->click();
    form->pushButton2()->click();
    form->show();
    form->close();
    // The form is expected to delete itself on close; flushing deferred deletes lets that happen
    // before the QPointer check.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());

    form = new Form3;
    expectStep(0);
}

TEST_F(HelpWindow, ButtonsShowTheHandCursor) {
    delete form.data();
    // The cursor file is copied in before the form is rebuilt, so construction can find it.
    ASSERT_TRUE(QFile::copy(QStringLiteral(ECHOTRAP_RESOURCES "/cursors/HAND-M.CUR"),
                            folder.filePath(QStringLiteral("HAND-M.CUR"))));
    form = new Form3;
    for (QPushButton* button : {form->pushButton1(), form->pushButton2()}) {
        const QPointF centre(button->width() / 2.0, button->height() / 2.0);
        QMouseEvent overButton(QEvent::MouseMove, centre, button->mapToGlobal(centre), Qt::NoButton,
                               Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(button, &overButton);
        // Moving over a button is expected to switch the window's cursor to the loaded bitmap;
        // moving over the window itself brings back the arrow.
        EXPECT_EQ(form->cursor().shape(), Qt::BitmapCursor);

        QMouseEvent overWindow(QEvent::MouseMove, QPointF(2, 2), form->mapToGlobal(QPointF(2, 2)),
                               Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(form, &overWindow);
        EXPECT_EQ(form->cursor().shape(), Qt::ArrowCursor);
    }
}

TEST_F(HelpWindow, ABrokenCursorFileIsReportedAndTheWindowStillOpens) {
    delete form.data();
    QFile junk(folder.filePath(QStringLiteral("HAND-M.CUR")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // Bytes that are no picture make the cursor load fail. The form must report that once and
    // still open on step one.
    junk.write("not a picture");
    junk.close();

    form = new Form3;

    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_EQ(dialogs.shown[0].title, QStringLiteral("Application Error"));
    EXPECT_TRUE(dialogs.shown[0].text.startsWith(
        QStringLiteral("Invalid picture\r\nin Echotrap2021/08/31.Form3.Form_Load at line 106\r\r")))
        << dialogs.shown[0].text.toStdString();
    expectStep(0);
}

// Larger, the window shows each picture larger; the controls keep to its edges.
TEST_F(HelpWindow, ResizingScalesThePicturesToFit) {
    const QSize before = form->picture1()->size();
    form->show();
    form->resize(900, 700);
    EXPECT_EQ(form->picture2()->geometry(), QRect(8, 8, 868, 630));
    expectStep(0);
    EXPECT_GT(form->picture1()->width(), before.width());
    for (QWidget* bottom : QList<QWidget*>{form->pushButton1(), form->label1(), form->pushButton2(),
                                           form->closeButton()}) {
        EXPECT_GT(bottom->y(), form->hScroll1()->geometry().bottom());
        EXPECT_LE(bottom->geometry().bottom(), form->height());
    }
    EXPECT_LE(form->closeButton()->geometry().right(), form->width());
    for (int i = 1; i <= 5; ++i) {
        form->pushButton2()->click();
        expectStep(i % 5);
        // At this size every picture fits, so no bar may be enabled at any step.
        EXPECT_FALSE(form->hScroll1()->isEnabled() || form->vScroll1()->isEnabled());
    }
    // Shrinking back must still lay out the current step, which is step one again after five
    // clicks.
    form->resize(form->minimumSize());
    expectStep(0);
}

// The Close button, Escape and Return on a focused button work as a user expects.
TEST_F(HelpWindow, CloseButtonEscapeAndReturn) {
    for (QPushButton* button : {form->pushButton1(), form->pushButton2(), form->closeButton()})
        EXPECT_FALSE(button->toolTip().isEmpty()) << button->text().toStdString();
    EXPECT_EQ(form->closeButton()->text(), "Close");

    form->show();
    QApplication::setActiveWindow(form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    form->pushButton2()->setFocus();
    // Return on the focused pushButton2 acts as a click and moves to step 2; Escape then hides the
    // window.
    QTest::keyClick(form->pushButton2(), Qt::Key_Return);
    expectStep(1);
    QTest::keyClick(form->pushButton2(), Qt::Key_Escape);
    EXPECT_FALSE(form->isVisible());

    form = new Form3;
    form->show();
    form->closeButton()->click();
    EXPECT_FALSE(form->isVisible());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
}

TEST(HelpPlacement, BesideTheMainWindowAndOnTheScreen) {
    const QSize help(536, 488);
    // The expected points keep an 8-pixel gap. At x 100 the help goes to 100 + 536 + 8 = 644. At
    // 1300 the right side would end at 2380, past 1920, so it goes left to 1300 - 8 - 536 = 756.
    // When neither side fits, it is pinned to the screen edge on the side with more room.
    const struct {
        QRect main, screen;
        QPoint expected;
    } cases[] = {
        {{100, 50, 536, 446}, {0, 0, 1920, 1080}, {644, 50}},      // room on the right
        {{1300, 50, 536, 446}, {0, 0, 1920, 1080}, {756, 50}},     // room on the left only
        {{100, 700, 536, 446}, {0, 0, 1920, 1080}, {644, 592}},    // kept above the bottom
        {{200, 0, 536, 446}, {0, 0, 1024, 768}, {488, 0}},         // neither side: more room right
        {{300, 0, 536, 446}, {0, 0, 1024, 768}, {0, 0}},           // ... or more room left
        {{2020, 50, 536, 446}, {1920, 0, 1920, 1080}, {2564, 50}}, // a second screen
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.main.x() << "," << c.main.y() << " on " << c.screen.width());
        const QPoint at = Form3::besidePosition(c.main, help, c.screen);
        EXPECT_EQ(at, c.expected);
        // Whatever the case, the whole help window must land on the given screen.
        EXPECT_TRUE(c.screen.contains(QRect(at, help)));
    }
}

} // namespace
