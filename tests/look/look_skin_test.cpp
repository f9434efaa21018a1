/*
 * Checks the look functions against widgets set up with white design backgrounds. ApplySkin should
 * read the skin at x/o.cjs under the program folder, recolor the window and its frames, labels,
 * options and check boxes to button face, and install the file's text as the style sheet.
 * RecolorControls should do the recoloring alone. Other tests cover shortenTitle and ShortenTitle,
 * the shipped icon's images, keepWindowFont and the focus the skin shows. The Skin tests point the
 * program folder at a fresh empty temporary folder before each test and clear it afterwards.
 */
#include "app/Dialogs.h"
#include "app/RuntimeFailure.h"
#include "look/Look.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// The Button colour of the palette Qt gives QPushButton, which recolored widgets must carry as
// their Window colour.
QColor buttonFace() {
    return QApplication::palette("QPushButton").color(QPalette::Button);
}

// Base is whitened too, and auto-fill makes the Window colour actually painted, so the later
// checks can tell recolored widgets from white ones.
void paintWhite(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::Base, Qt::white);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// A window laid out like ours: white design backgrounds on everything.
struct DesignWindow {
    // Declared first so it is built before the children that take its address; it deletes them
    // when it is destroyed.
    QWidget window;
    QGroupBox* frame = new QGroupBox(QStringLiteral("Frame"), &window);
    QLabel* label = new QLabel(QStringLiteral("Label"), frame);
    QRadioButton* option = new QRadioButton(QStringLiteral("Option"), frame);
    QCheckBox* check = new QCheckBox(QStringLiteral("Check"), &window);
    QLineEdit* textBox = new QLineEdit(&window);
    QPushButton* button = new QPushButton(QStringLiteral("Button"), &window);
    QScrollBar* scrollBar = new QScrollBar(&window);
    QFrame* pictureBox = new QFrame(&window);
    QSlider* slider = new QSlider(Qt::Horizontal, &window);

    DesignWindow() {
        for (QWidget* w :
             std::initializer_list<QWidget*>{&window, frame, label, option, check, textBox, button,
                                             scrollBar, pictureBox, slider})
            paintWhite(w);
    }
    // The label and option sit inside the frame rather than the window, so recoloring must reach
    // nested widgets.
    QList<QWidget*> recolored() const { return {frame, label, option, check}; }
    QList<QWidget*> untouched() const { return {textBox, button, scrollBar, pictureBox, slider}; }
};

// Both parts are needed: a button-face palette without auto-fill would never be painted.
bool isButtonFace(const QWidget* w) {
    return w->palette().color(QPalette::Window) == buttonFace() && w->autoFillBackground();
}

class ProgramFolder : public ::testing::Test {
protected:
    // An empty program folder means no skin, unless a test places one.
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        setProgramFolder(folder.path());
    }
    // Cleared so later tests do not look in the deleted folder.
    void TearDown() override { setProgramFolder(QString()); }

    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    QString shippedSkin() const {
        QFile skin(QStringLiteral(ECHOTRAP_RESOURCES "/skin/x/o.cjs"));
        EXPECT_TRUE(skin.open(QIODevice::ReadOnly));
        return QString::fromUtf8(skin.readAll());
    }
    // QFile::copy refuses an existing destination, so this works once per test.
    void placeSkin() const {
        QDir(folder.path()).mkpath(QStringLiteral("x"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(ECHOTRAP_RESOURCES "/skin/x/o.cjs"),
                                folder.filePath(QStringLiteral("x/o.cjs"))));
    }

    QTemporaryDir folder;
};

using Skin = ProgramFolder;

// The window and its frames, labels, options and check boxes turn button face; the
// other controls keep their white.
void expectButtonFaceOnlyWhereItBelongs(DesignWindow& design) {
    EXPECT_TRUE(isButtonFace(&design.window));
    for (QWidget* w : design.recolored()) {
        EXPECT_TRUE(isButtonFace(w)) << w->metaObject()->className();
    }
    for (QWidget* w : design.untouched()) {
        // Only the Window colour is compared; auto-fill stays on from paintWhite.
        EXPECT_EQ(w->palette().color(QPalette::Window), QColor(Qt::white))
            << w->metaObject()->className();
    }
}

TEST_F(Skin, PresentRecolorsTheWindowAndItsFramesLabelsOptionsAndAppliesTheStyleSheet) {
    // With a white button face every recolor check would pass even if nothing were recolored.
    ASSERT_NE(buttonFace(), QColor(Qt::white)) << "the test cannot tell the colours apart";
    placeSkin();
    DesignWindow design;

    ApplySkin(&design.window);

    expectButtonFaceOnlyWhereItBelongs(design);
    EXPECT_EQ(design.window.styleSheet(), shippedSkin());
    // Guards against the shipped file and the style sheet both being empty, which would make the
    // equality meaningless.
    EXPECT_FALSE(design.window.styleSheet().isEmpty());
}

TEST_F(Skin, AbsentOrNotARegularFileChangesNothing) {
    // The first pass has no skin at all. The second places a directory at the skin's path, and it
    // stays for that pass only.
    for (const bool asFolder : {false, true}) {
        if (asFolder) {
            ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("x/o.cjs")));
        }
        DesignWindow design;

        ApplySkin(&design.window);

        EXPECT_EQ(design.window.palette().color(QPalette::Window), QColor(Qt::white));
        for (QWidget* w : design.recolored()) {
            EXPECT_EQ(w->palette().color(QPalette::Window), QColor(Qt::white));
        }
        EXPECT_TRUE(design.window.styleSheet().isEmpty());
    }
}

TEST(RecolorControls, PaintsOptionsChecksFramesAndLabelsButNotTextBoxesPicturesBarsOrButtons) {
    DesignWindow design;

    RecolorControls(&design.window);

    expectButtonFaceOnlyWhereItBelongs(design);
    EXPECT_TRUE(design.window.styleSheet().isEmpty());
}

TEST(ShortenTitle, CutsAtTheLastBlankUntilAtMostFortyCharactersRemain) {
    const struct {
        QString title;
        QString expected;
    } cases[] = {
        {QStringLiteral("Echotrap"), QStringLiteral("Echotrap")},
        // Six words, 41 characters: the last word goes, 32 remain.
        {QStringLiteral("Echotrap keeps what the computer outputs!"),
         QStringLiteral("Echotrap keeps what the computer")},
        {QStringLiteral("Forty characters exactly, no cut here!!!"),
         QStringLiteral("Forty characters exactly, no cut here!!!")},
        // The first cut still leaves 46 characters, the second 40.
        {QStringLiteral("Echotrap records the sound your computer plays back"),
         QStringLiteral("Echotrap records the sound your computer")},
        {QStringLiteral("one two ") + QString(50, u'z'), QStringLiteral("one two")},
        // Nothing to cut at: the first 40 characters stay.
        {QString(50, u'q'), QString(40, u'q')},
        {QString(45, u'q') + QStringLiteral(" r"), QString(40, u'q')},
    };
    // These asserts keep the case data honest: 41 characters with five blanks gets cut, while
    // exactly 40 is left alone.
    ASSERT_EQ(cases[1].title.size(), 41);
    ASSERT_EQ(cases[1].title.count(u' '), 5);
    ASSERT_EQ(cases[2].title.size(), 40);
    // E.g. "one two " plus 50 z is 58 characters: cutting at the last blank leaves "one two". 45 q
    // plus " r" cuts to 45 q, which has no blank left, so the first 40 are kept.
    for (const auto& c : cases) {
        EXPECT_EQ(shortenTitle(c.title), c.expected) << c.title.toStdString();
    }
}

TEST(ShortenTitle, SetsTheApplicationTitleFromTheProductTitle) {
    // Cleared first so the check sees only what ShortenTitle sets.
    setApplicationTitle(QString());
    ShortenTitle();
    EXPECT_EQ(applicationTitle(), QStringLiteral("Echotrap"));
}

TEST(ApplicationIcon, HoldsTheFourWindowsImagesAndTheSmallDesktopSizes) {
    const QString ico = QStringLiteral(ECHOTRAP_RESOURCES "/icons/echotrap.ico");
    QFile file(ico);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    // A 6-byte header (reserved, type, count) followed by four 16-byte directory entries, 70 bytes
    // in all.
    ASSERT_GE(data.size(), 6 + 4 * 16);
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    ASSERT_EQ(qFromLittleEndian<quint16>(bytes + 2), 1); // an icon, not a cursor
    ASSERT_EQ(qFromLittleEndian<quint16>(bytes + 4), 4);
    QList<std::pair<int, int>> sizeAndDepth;
    for (int i = 0; i < 4; ++i) {
        const uchar* entry = bytes + 6 + 16 * i;
        // Entry byte 0 is the width, where 0 stands for 256. The 16-bit bit count is at entry
        // offset 6.
        sizeAndDepth.append(
            {entry[0] == 0 ? 256 : entry[0], qFromLittleEndian<quint16>(entry + 6)});
    }
    EXPECT_EQ(sizeAndDepth, (QList<std::pair<int, int>>{{32, 24}, {48, 32}, {128, 32}, {256, 32}}));

    // The decoded images must have the sizes the directory claims, in the same order.
    QImageReader reader(ico);
    ASSERT_EQ(reader.imageCount(), 4);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(reader.jumpToImage(i));
        const QImage image = reader.read();
        EXPECT_EQ(image.size(), QSize(sizeAndDepth[i].first, sizeAndDepth[i].first)) << i;
    }

    // 16 and 24 are not among the .ico's four images, yet the icon must still offer them.
    const QList<QSize> available = applicationIcon().availableSizes();
    for (int size : {16, 24, 32, 48, 128, 256}) {
        EXPECT_TRUE(available.contains(QSize(size, size))) << size;
    }
}

} // namespace

TEST(KeepWindowFont, ControlsOfAWindowOpenedOverTheSkinnedWindowKeepItsFont) {
    QWidget skinned;
    skinned.setStyleSheet(QStringLiteral("QPushButton { border-radius: 4px; }"));
    // The parent's style sheet would otherwise restyle the dialog's controls, since style sheets
    // cascade to child windows.
    QDialog window(&skinned);
    window.setFont(QFont(QStringLiteral("Arial"), 9, QFont::Bold));
    auto* frame = new QGroupBox(QStringLiteral("Frame"), &window);
    auto* option = new QRadioButton(QStringLiteral("Option"), frame);
    auto* ownFont = new QPushButton(QStringLiteral("Button"), &window);
    ownFont->setFont(QFont(QStringLiteral("Arial"), 11, QFont::Bold));
    // Called before show, so the fonts are in place when the widgets are first polished.
    keepWindowFont(&window);
    window.show();
    // Lets the show and style polish events run before the fonts are read.
    QApplication::processEvents();
    EXPECT_TRUE(option->font().bold());
    EXPECT_EQ(option->font().pointSize(), 9);
    EXPECT_EQ(ownFont->font().pointSize(), 11);
}

namespace {

// Renders the widget offscreen so that two states can be compared pixel for pixel.
QImage looks(QWidget& widget) {
    return widget.grab().toImage();
}

} // namespace

// With the skin, the keyboard's focus shows on buttons and on the slider alike.
TEST_F(Skin, FocusIsVisibleOnButtonsAndTheSlider) {
    placeSkin();
    QWidget window;
    window.resize(400, 120);
    auto* button = new QPushButton(QStringLiteral("Play"), &window);
    button->setGeometry(10, 10, 200, 27);
    auto* slider = new QSlider(Qt::Horizontal, &window);
    slider->setGeometry(10, 50, 300, 25);
    // A slider defaults to a policy that may refuse programmatic keyboard focus. StrongFocus makes
    // setFocus stick.
    slider->setFocusPolicy(Qt::StrongFocus);
    ApplySkin(&window);
    window.show();
    // Focus is only held, and shown, in the active window, so the test waits until activation is
    // confirmed.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    for (QWidget* control : QList<QWidget*>{button, slider}) {
        SCOPED_TRACE(control->metaObject()->className());
        // Moves focus off the control so its unfocused look can be captured first.
        window.setFocus();
        ASSERT_FALSE(control->hasFocus());
        const QImage unfocused = looks(*control);
        control->setFocus();
        ASSERT_TRUE(control->hasFocus());
        EXPECT_NE(looks(*control), unfocused);
    }
}
