#include "app/RuntimeFailure.h"
#include "look/Look.h"

#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QString shippedCursor = QStringLiteral(ECHOTRAP_RESOURCES "/cursors/HAND-M.CUR");

// A plain move with no mouse button down, delivered as the window system does: to
// the widget under the pointer, from where Qt passes it on to the parents.
// The point is one where the widget itself, not one of its children, is under it.
void moveOver(QWidget* widget) {
    QPointF local(widget->width() / 2.0, widget->height() / 2.0);
    for (int y = widget->height() - 2; y > 0 && widget->childAt(local.toPoint()); y -= 4)
        local = QPointF(widget->width() - 2, y);
    QMouseEvent move(QEvent::MouseMove, local, widget->mapToGlobal(local), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

// A top-level window keeps an arrow of its own once a cursor was unset, so the
// default and a custom pointer without a hand both read as the arrow.
enum class Pointer { Default, Hand, Busy };

Pointer pointerOf(const QWidget& window) {
    if (!window.testAttribute(Qt::WA_SetCursor))
        return Pointer::Default;
    switch (window.cursor().shape()) {
    case Qt::BitmapCursor:
        return Pointer::Hand;
    case Qt::WaitCursor:
        return Pointer::Busy;
    default:
        return Pointer::Default;
    }
}

class PointerFeedback : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        setProgramFolder(folder.path());
        window.resize(400, 300);
        frameSlider->setMouseTracking(true);
        button->setGeometry(10, 10, 120, 30);
        label->setGeometry(10, 50, 120, 20);
        frame->setGeometry(10, 80, 300, 120);
        frameLabel->setGeometry(10, 20, 200, 40);
        frameSlider->setGeometry(10, 70, 200, 30);
        installPointerFeedback(&window, {button}, {frame});
        window.show();
    }
    void TearDown() override { setProgramFolder(QString()); }

    void placeCursor(const QString& from) const {
        ASSERT_TRUE(QFile::copy(from, folder.filePath(QStringLiteral("HAND-M.CUR"))));
    }

    QTemporaryDir folder;
    QWidget window;
    QPushButton* button = new QPushButton(QStringLiteral("Button"), &window);
    QLabel* label = new QLabel(QStringLiteral("Label"), &window);
    QGroupBox* frame = new QGroupBox(QStringLiteral("Frame"), &window);
    QLabel* frameLabel = new QLabel(QStringLiteral("Inside the frame"), frame);
    // Tracks the mouse for its own hover look and passes the moves on to the frame.
    QSlider* frameSlider = new QSlider(Qt::Horizontal, frame);
};

TEST_F(PointerFeedback, HandOverButtonsStaysOverLabelsAndLeavesOverBackgroundAndFrames) {
    placeCursor(shippedCursor);
    loadHandCursor(&window);
    const struct {
        QWidget* over;
        Pointer expected;
    } path[] = {
        {button, Pointer::Hand},   {label, Pointer::Hand},      {&window, Pointer::Default},
        {button, Pointer::Hand},   {frameLabel, Pointer::Hand}, {frame, Pointer::Default},
        {label, Pointer::Default}, {button, Pointer::Hand},     {frameSlider, Pointer::Hand},
    };
    for (const auto& step : path) {
        moveOver(step.over);
        EXPECT_EQ(pointerOf(window), step.expected) << step.over->metaObject()->className();
    }
    EXPECT_EQ(window.cursor().hotSpot(), QPoint(9, 0));
}

TEST_F(PointerFeedback, BusyPointerIsNeverReplaced) {
    placeCursor(shippedCursor);
    loadHandCursor(&window);
    setBusyPointer(&window, true);
    for (QWidget* over : {static_cast<QWidget*>(button), static_cast<QWidget*>(frame), &window,
                          static_cast<QWidget*>(label)}) {
        moveOver(over);
        EXPECT_EQ(pointerOf(window), Pointer::Busy) << over->metaObject()->className();
    }
    setBusyPointer(&window, false);
    moveOver(button);
    EXPECT_EQ(pointerOf(window), Pointer::Hand);
}

TEST_F(PointerFeedback, WithoutACursorFileTheButtonsShowTheArrow) {
    loadHandCursor(&window);
    moveOver(button);
    EXPECT_EQ(pointerOf(window), Pointer::Default);
    EXPECT_EQ(window.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(PointerFeedback, AFileThatIsNoCursorFailsAndLeavesNoCustomPointer) {
    placeCursor(shippedCursor);
    loadHandCursor(&window);
    QFile::remove(folder.filePath(QStringLiteral("HAND-M.CUR")));
    QFile junk(folder.filePath(QStringLiteral("HAND-M.CUR")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("this is no cursor");
    junk.close();

    EXPECT_THROW(loadHandCursor(&window), RuntimeFailure);
    moveOver(button);
    EXPECT_EQ(pointerOf(window), Pointer::Default);
}

TEST(HandCursor, IsAWindowsCursorWithItsHotspotOnTheFingertip) {
    QFile file(shippedCursor);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.read(4), QByteArray("\0\0\2\0", 4)); // the cursor file signature

    const QCursor cursor = loadCursorFile(shippedCursor);
    const QImage image = cursor.pixmap().toImage();
    ASSERT_EQ(image.size(), QSize(32, 32));
    const QPoint hot = cursor.hotSpot();
    // The hotspot sits on the topmost drawn row, inside the finger's outline.
    int top = -1;
    for (int y = 0; y < image.height() && top < 0; ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 128) {
                top = y;
                break;
            }
    EXPECT_EQ(hot.y(), top);
    EXPECT_GT(qAlpha(image.pixel(hot)), 128);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
}

} // namespace
