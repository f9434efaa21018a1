/*
 * Shows the help as a window of five pictures, one step at a time, with Previous and Next wrapping
 * round and a caption naming the step. Construction builds the widgets, loads all five pictures
 * from the resources and lays them out, then runs Form_Load, which shows step 0. Each shown step
 * goes through showStep: the PictureBox takes the pixmap, fitStepPicture scales it to the inner
 * viewport, and LayoutStepPicture puts it at the origin and sets both scroll bars from the sizes.
 * A resize repeats layout, fit and scroll-bar setup in that order, since each reads the sizes the
 * one before set.
 */
#include "windows/help/Form3.h"

#include "app/FileExists.h"
#include "app/ReportError.h"
#include "app/RuntimeFailure.h"
#include "look/Look.h"
#include "look/Twips.h"
#include "windows/help/HelpSteps.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <algorithm>

namespace {

QFont arialBold(qreal points) {
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(points);
    font.setBold(true);
    return font;
}

void setBackground(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// Builds a bar that starts disabled with the full 0..32767 range; layoutAxis later narrows the
// maximum and enables it only when the picture overflows its viewport.
QScrollBar* designScrollBar(Qt::Orientation orientation, QWidget* parent) {
    auto* bar = new QScrollBar(orientation, parent);
    bar->setRange(0, 32767);
    bar->setSingleStep(1);
    bar->setPageStep(1);
    // Only a released thumb moves the picture.
    bar->setTracking(false);
    bar->setEnabled(false);
    return bar;
}

// One axis of the layout: the excess of the picture over the viewport decides the
// range and how many pixels a unit of the bar moves.
void layoutAxis(int picture, int viewport, QScrollBar* bar, int16_t& factor) {
    // A bar with nothing to scroll takes no room from the picture's look.
    if (picture <= viewport) {
        bar->setEnabled(false);
        bar->hide();
        factor = 0;
        return;
    }
    // Example: a picture 560 wide against 500 has an excess of 60, so the bar runs 0..60 with
    // factor 1 and each unit moves one pixel; an excess of 300 takes its maximum from 300 / 10
    // through toInt16 and factor 10, so each unit moves ten pixels.
    const int excess = picture - viewport;
    bar->setEnabled(true);
    bar->show();
    if (excess <= 100) {
        bar->setMaximum(excess);
        factor = 1;
    } else {
        bar->setMaximum(toInt16(excess / 10.0));
        factor = 10;
    }
    bar->setValue(0);
}

} // namespace

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {
    setBackground(this, palette().color(QPalette::Base));
}

// The box first takes the pixmap's device-independent size, so a high-DPI picture gets its logical
// size; it keeps that size only until fitStepPicture rescales it.
void PictureBox::setPicture(const QPixmap& picture) {
    m_picture = picture;
    if (!picture.isNull())
        resize(picture.deviceIndependentSize().toSize());
    update();
}

void PictureBox::paintEvent(QPaintEvent*) {
    if (m_picture.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(rect(), m_picture);
}

// Order matters: buildLayout creates the buttons the pointer and Return helpers receive, and
// Form_Load needs Picture1 and the loaded pictures to show the first step.
Form3::Form3(QWidget* parent) : QWidget(parent, Qt::Window) {
    setAttribute(Qt::WA_DeleteOnClose);
    buildLayout();
    keepWindowFont(this);
    installPointerFeedback(this, {PushButton1, PushButton2, CloseButton}, {});
    pressButtonsOnReturn(this);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    Form_Load();
}

void Form3::buildLayout() {
    setWindowTitle(QStringLiteral("Help"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // The design's size to begin with; larger shows the pictures larger.
    resize(twips(8040), twips(7320));
    setMinimumSize(twips(8040), twips(5400));
    setFont(arialBold(9));
    setBackground(this, Qt::white);

    Picture2 = new QFrame(this);
    Picture2->setFrameStyle(QFrame::Box | QFrame::Plain);
    Picture2->setLineWidth(1);
    setBackground(Picture2, Qt::white);
    // The viewport's inside, which clips the picture at the border.
    m_viewportInside = new QWidget(Picture2);
    // Picture1 sits inside m_viewportInside rather than the frame, so the negative positions used
    // for scrolling are clipped at the inner edge of the border; 480 by 400 is its size until a
    // picture arrives.
    Picture1 = new PictureBox(m_viewportInside);
    Picture1->setGeometry(0, 0, 480, 400);

    HScroll1 = designScrollBar(Qt::Horizontal, this);
    VScroll1 = designScrollBar(Qt::Vertical, this);
    connect(HScroll1, &QScrollBar::valueChanged, this, &Form3::HScroll1_Change);
    connect(VScroll1, &QScrollBar::valueChanged, this, &Form3::VScroll1_Change);

    PushButton1 = new QPushButton(QStringLiteral("Previous Step"), this);
    PushButton1->setFont(arialBold(11.25));
    PushButton2 = new QPushButton(QStringLiteral("Next Step"), this);
    PushButton2->setFont(arialBold(11.25));
    connect(PushButton1, &QPushButton::clicked, this, &Form3::PushButton1_Click);
    connect(PushButton2, &QPushButton::clicked, this, &Form3::PushButton2_Click);

    PushButton1->setToolTip(QStringLiteral("Shows the step before"));
    PushButton2->setToolTip(QStringLiteral("Shows the next step"));
    CloseButton = new QPushButton(QStringLiteral("Close"), this);
    CloseButton->setFont(arialBold(11.25));
    CloseButton->setToolTip(QStringLiteral("Closes the help (Escape)"));
    connect(CloseButton, &QPushButton::clicked, this, &QWidget::close);

    Label1 = new QLabel(QStringLiteral("Step 1"), this);
    Label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setBackground(Label1, Qt::white);

    // Resource pictures step1 to step5 load into Image1[0..4]; a missing resource leaves a null
    // pixmap, which showStep turns into a failure of that step.
    for (int i = 0; i < StepCount; ++i)
        Image1[i] = QPixmap(QStringLiteral(":/echotrap/help/step%1.jpg").arg(i + 1));
    layoutWindow();

    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

void Form3::Form_Load() {
    Guard guard(QStringLiteral("Form3.Form_Load"));
    guard.step(100, [&] { RecolorControls(this); });
    guard.step(102, [&] { setWindowIcon(applicationIcon()); });
    if (guard.test(104, [] { return FileExists(programFolder() + QStringLiteral("/HAND-M.CUR")); }))
        guard.step(106, [&] { loadHandCursor(this); });
    guard.step(108, [&] { CurrentStep = 0; });
    // The layout follows each picture shown, starting with the first.
    showStep(guard, 110);
}

// Shows the picture of CurrentStep and lays it out; the caption is left to the caller.
void Form3::showStep(Guard& guard, int firstStep) {
    guard.step(firstStep, [&] {
        const QPixmap& picture = Image1.at(CurrentStep);
        // A null pixmap throws inside step firstStep, so the box's picture, size and accessible
        // text all stay as they were for the step shown before.
        if (picture.isNull())
            throw RuntimeFailure(QStringLiteral("Invalid picture"));
        Picture1->setPicture(picture);
        fitStepPicture();
        // The words are drawn into the picture: a screen reader is given them too.
        Picture1->setAccessibleName(QStringLiteral("Step %1").arg(CurrentStep + 1));
        Picture1->setAccessibleDescription(helpStepDescription(CurrentStep));
    });
    guard.step(firstStep + 2, [&] { LayoutStepPicture(); });
}

void Form3::PushButton1_Click() {
    Guard guard(QStringLiteral("Form3.PushButton1_Click"));
    // Going back from step 0 wraps to StepCount - 1, the last step; Next wraps from there to 0, so
    // CurrentStep stays in 0..4 and Image1.at never leaves the array.
    guard.step(100, [&] {
        if (--CurrentStep < 0)
            CurrentStep = StepCount - 1;
    });
    showStep(guard, 102);
    guard.step(106, [&] { Label1->setText(QStringLiteral("Step %1").arg(CurrentStep + 1)); });
}

void Form3::PushButton2_Click() {
    Guard guard(QStringLiteral("Form3.PushButton2_Click"));
    guard.step(100, [&] {
        if (++CurrentStep > StepCount - 1)
            CurrentStep = 0;
    });
    showStep(guard, 102);
    guard.step(106, [&] { Label1->setText(QStringLiteral("Step %1").arg(CurrentStep + 1)); });
}

void Form3::LayoutStepPicture() {
    Picture1->move(0, 0);
    layoutAxis(Picture1->width(), Picture2->width(), HScroll1, HScrollFactor);
    layoutAxis(Picture1->height(), Picture2->height(), VScroll1, VScrollFactor);
}

void Form3::HScroll1_Change() {
    // Scrolling moves the picture left by value times factor: with factor 10, a value of 7 puts it
    // at x = -70.
    Picture1->move(-(HScroll1->value() * HScrollFactor), Picture1->y());
}

void Form3::VScroll1_Change() {
    Picture1->move(Picture1->x(), -(VScroll1->value() * VScrollFactor));
}

// The viewport takes what the window gives; the scroll bars keep to its edges and
// the four buttons share the row below. At the design's size the viewport and the
// bars lie where the design puts them.
void Form3::layoutWindow() {
    const int w = width();
    const int h = height();
    Picture2->setGeometry(8, 8, w - 32, h - 70);
    m_viewportInside->setGeometry(Picture2->contentsRect());
    HScroll1->setGeometry(8, h - 64, w - 31, 17);
    VScroll1->setGeometry(w - 24, 6, 17, h - 71);
    const int gap = 8;
    // Four equal slots with five gaps of 8: at a width of 536, slot is (536 - 40) / 4 = 124,
    // putting the slots at x = 8, 140, 272 and 404.
    const int slot = (w - 2 * gap - 3 * gap) / 4;
    const int top = h - 35;
    PushButton1->setGeometry(gap, top, slot, 27);
    Label1->setGeometry(gap + (slot + gap), top + 2, slot, 22);
    PushButton2->setGeometry(gap + 2 * (slot + gap), top, slot, 27);
    CloseButton->setGeometry(gap + 3 * (slot + gap), top, slot, 27);
}

void Form3::fitStepPicture() {
    const QPixmap& picture = Picture1->picture();
    if (picture.isNull())
        return;
    // KeepAspectRatio grows or shrinks the picture until it meets the inner viewport on one axis:
    // 1000 by 500 in a 400 by 400 viewport becomes 400 by 200.
    Picture1->resize(picture.deviceIndependentSize().toSize().scaled(m_viewportInside->size(),
                                                                     Qt::KeepAspectRatio));
}

void Form3::resizeEvent(QResizeEvent* event) {
    // Layout first gives the viewport its new size, the fit then scales to it, and the bars are
    // set last from the fitted size.
    QWidget::resizeEvent(event);
    layoutWindow();
    fitStepPicture();
    LayoutStepPicture();
}

QPoint Form3::besidePosition(const QRect& main, const QSize& size, const QRect& screen) {
    constexpr int gap = 8;
    const int right = main.right() + 1 + gap;
    const int left = main.left() - gap - size.width();
    int x = right;
    // Example: the main window spans x 1500..1899 on a 1920-wide screen and the help is 300 wide;
    // right would end at 2208, so left, at 1192, is used because it fits; when neither side fits,
    // the side with more room wins.
    if (right + size.width() > screen.right() + 1) {
        const int roomRight = screen.right() + 1 - (main.right() + 1);
        const int roomLeft = main.left() - screen.left();
        x = left >= screen.left() || roomLeft > roomRight ? left : right;
    }
    // The max keeps the upper bound at least the lower, so std::clamp gets a valid range and a
    // window wider than the screen goes to its left edge.
    x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
    const int y = std::clamp(main.top(), screen.top(),
                             std::max(screen.top(), screen.bottom() + 1 - size.height()));
    return {x, y};
}

void Form3::placeBeside(const QWidget* main) {
    const QScreen* screen = main->screen();
    if (screen == nullptr)
        return;
    move(
        besidePosition(main->frameGeometry(), frameGeometry().size(), screen->availableGeometry()));
}
