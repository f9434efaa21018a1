#include "FakeServerWindowTest.h"
#include "look/Look.h"
#include "windows/main/Form1.h"
#include "windows/main/LineByLineLabel.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QPaintEvent>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

// The statistics label repaints only its changed lines; what it shows must stay
// pixel for pixel what a QLabel shows.

namespace {

// Texts as the status timer writes them, one after another: a recording growing,
// the programmed lines coming and going, a longer and a shorter first line.
const QStringList Sequence = {
    QStringLiteral(" "),
    QStringLiteral("Length recording 0 s (0 bytes)\nMono - 16 bits - 11025 samples per second "
                   "\n\n"),
    QStringLiteral("Length recording 0.2 s (4410 bytes)\nMono - 16 bits - 11025 samples per "
                   "second \n\n"),
    QStringLiteral("Length recording 12.6 s (277830 bytes)\nMono - 16 bits - 11025 samples per "
                   "second \n\n"),
    QStringLiteral("Length recording 12.6 s (277830 bytes)\nMono - 16 bits - 11025 samples per "
                   "second \n\nProgrammed recording (automatic save)\n\nStart time:  1/5/2024 "
                   "2:07:09 PM\nStop time:  1/5/2024 2:07:21 PM"),
    QStringLiteral("Length recording 3601.9 s (79422948 bytes)\nStereo - 8 bits - 44100 samples "
                   "per second \n\nProgrammed recording (manual save)\n\nStart time:  1/5/2024 "
                   "2:07:09 PM\nStop time:  1/5/2024 3:07:11 PM"),
    QStringLiteral("Length recording 1 s (22050 bytes)\nMono - 8 bits - 6000 samples per second "
                   "\n\n"),
    QStringLiteral("A line far too long for the label, so that it is clipped at its right edge "
                   "exactly as the whole text would be\n\n\n\n\n\n\n\nNine lines, the last "
                   "ones past the bottom\nhidden"),
};

QFont arialBold(double points) {
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(points);
    font.setBold(true);
    return font;
}

// Two windows alike but for the label: a plain QLabel in one, the line-by-line one in
// the other, both shown so that what they hold is what was painted, change by change.
struct LabelPair {
    explicit LabelPair(const QFont& font, QSize size) {
        for (QWidget* window : {&plainWindow, &lineWindow}) {
            window->setFixedSize(size + QSize(40, 40));
            window->setAutoFillBackground(true);
            QPalette white = window->palette();
            white.setColor(QPalette::Window, Qt::white);
            window->setPalette(white);
            window->setFont(font);
        }
        plain = new QLabel(QStringLiteral(" "), &plainWindow);
        lines = new LineByLineLabel(QStringLiteral(" "), &lineWindow);
        for (QLabel* label : {plain, static_cast<QLabel*>(lines)}) {
            label->setGeometry(QRect(QPoint(16, 20), size));
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setTextFormat(Qt::PlainText);
        }
        plainWindow.show();
        lineWindow.show();
        settle();
    }
    void set(const QString& text) {
        plain->setText(text);
        lines->setText(text);
        settle();
    }
    static void settle() {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }
    // What the window holds now, not a fresh rendering of it.
    static QImage shown(QWidget& window) {
        return window.screen()
            ->grabWindow(window.winId())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    QWidget plainWindow;
    QWidget lineWindow;
    QLabel* plain;
    LineByLineLabel* lines;
};

// The painted region of each paint event a widget receives.
class PaintRecorder final : public QObject {
public:
    explicit PaintRecorder(QWidget* widget) { widget->installEventFilter(this); }
    QRegion painted;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

} // namespace

TEST(LineByLineLabel, ShowsWhatAQLabelShowsAfterEveryChange) {
    const QString serif = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    const struct {
        const char* name;
        QFont font;
        QSize size;
    } cases[] = {
        {"the statistics label's font and size", arialBold(9), QSize(488, 98)},
        {"a larger font", arialBold(14.5), QSize(488, 98)},
        {"the system font, not bold", QFont(serif, 11), QSize(300, 150)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LabelPair pair(c.font, c.size);
        for (qsizetype i = 0; i < Sequence.size(); ++i) {
            pair.set(Sequence[i]);
            ASSERT_EQ(pair.lines->text(), Sequence[i]);
            EXPECT_EQ(LabelPair::shown(pair.lineWindow), LabelPair::shown(pair.plainWindow))
                << "after text " << i;
            EXPECT_EQ(pair.lines->grab().toImage(), pair.plain->grab().toImage())
                << "text " << i << " drawn afresh";
        }
        // Back through the texts the other way, so every line shrinks and grows.
        for (qsizetype i = Sequence.size() - 1; i >= 0; --i) {
            pair.set(Sequence[i]);
            EXPECT_EQ(LabelPair::shown(pair.lineWindow), LabelPair::shown(pair.plainWindow))
                << "back at text " << i;
        }
    }
}

TEST(LineByLineLabel, RepaintsOnlyTheLinesThatChanged) {
    LabelPair pair(arialBold(9), QSize(488, 98));
    pair.set(Sequence[4]);
    const int lineSpacing = QFontMetrics(pair.lines->font()).lineSpacing();

    const struct {
        const char* name;
        QString text;
        int firstLine; // the changed lines, counted from 0
        int lastLine;
        const char* keptWords; // how each changed line begins, not repainted
    } cases[] = {
        {"the length", QString(Sequence[4]).replace("12.6 s", "12.8 s"), 0, 0, "Length recording"},
        {"the stop time", QString(Sequence[4]).replace("2:07:21", "2:07:22"), 6, 6, "Stop time:"},
        {"the length and the format",
         QString(Sequence[4]).replace("12.6 s (277830", "13.0 s (286650").replace("Mono", "Stereo"),
         0, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pair.set(Sequence[4]);
        PaintRecorder recorder(pair.lines);
        pair.set(c.text);
        const QRect painted = recorder.painted.boundingRect();
        ASSERT_FALSE(painted.isEmpty());
        EXPECT_GE(painted.top(), c.firstLine * lineSpacing - 1) << painted.top();
        EXPECT_LE(painted.bottom(), (c.lastLine + 1) * lineSpacing + 1) << painted.bottom();
        const int keptWidth = QFontMetrics(pair.lines->font()).horizontalAdvance(c.keptWords);
        EXPECT_GE(painted.left(), keptWidth - 3) << painted.left();
        EXPECT_EQ(LabelPair::shown(pair.lineWindow), LabelPair::shown(pair.plainWindow));
    }
}

// The main window as the user sees it, skin and all, while it records: the same
// pixels as with a QLabel in the statistics label's place.
class StatisticsInTheWindow : public FakeServerWindowTest {};

TEST_F(StatisticsInTheWindow, WindowLooksAsWithAPlainLabel) {
    setProgramFolder(QStringLiteral(ECHOTRAP_PROGRAM_FOLDER));
    form = std::make_unique<Form1>(Form1::Services{[] { return 0.5; }, [](const QUrl&) {}});
    form->Form_Load();
    form->show();
    click("PushButton3");
    record(1.3);
    form->Timer2_Timer();
    advance(3);
    click("PushButton3");
    form->Timer2_Timer();
    LabelPair::settle();

    auto* shownLabel = form->findChild<QLabel*>(QStringLiteral("StatisticsLabel"));
    ASSERT_NE(dynamic_cast<LineByLineLabel*>(shownLabel), nullptr);
    ASSERT_TRUE(shownLabel->text().contains(QStringLiteral("Programmed recording")));
    const QImage withLines = form->grab().toImage();

    auto* plain = new QLabel(shownLabel->text(), shownLabel->parentWidget());
    plain->setGeometry(shownLabel->geometry());
    // As the window and its skin set it up.
    plain->setFont(shownLabel->font());
    plain->setPalette(shownLabel->palette());
    plain->setAutoFillBackground(shownLabel->autoFillBackground());
    plain->setAlignment(shownLabel->alignment());
    plain->setTextFormat(Qt::PlainText);
    shownLabel->hide();
    plain->show();
    LabelPair::settle();
    EXPECT_EQ(form->grab().toImage(), withLines);
    setProgramFolder({});
}
