/*
 * Tests the app's helper layer: error boxes from ReportError and Guard, checked fixed-width
 * arithmetic and rounding, conversion of text to integers and booleans, date-time text per locale,
 * the clock, file filter conversion and the save type of a file name. Each test that can raise a
 * box first creates a ScriptedDialogs, and the boxes shown during the test are then checked
 * through its shown list.
 */
#include "ScriptedDialogs.h"
#include "app/Clock.h"
#include "app/DateTimeText.h"
#include "app/Dialogs.h"
#include "app/ReportError.h"
#include "app/RuntimeFailure.h"
#include "app/SaveTypes.h"

#include <gtest/gtest.h>

TEST(ReportError, BoxTextTitleAndIcon) {
    ScriptedDialogs boxes;
    ReportError("Form1.Form_Load", "Overflow", 146);
    ASSERT_EQ(boxes.shown.size(), 1);
    const auto& box = boxes.shown.front();
    EXPECT_EQ(box.title, "Application Error");
    EXPECT_EQ(box.icon, Dialogs::Icon::Warning);
    EXPECT_EQ(box.buttons, Dialogs::Buttons::Ok);
    // The text is the message, a CR LF, the module and procedure with the line number passed in,
    // two CRs, then the request to send a screenshot.
    EXPECT_EQ(box.text, "Overflow\r\nin Echotrap2021/08/31.Form1.Form_Load at line 146\r\r"
                        "Please email screenshot of this message to " ECHOTRAP_TEST_EMAIL);
}

// Guard runs each step on its own, so a RuntimeFailure in one step raises one box naming that
// step's line and the later steps still run.
TEST(Guard, FailedStepIsReportedAndTheNextRuns) {
    ScriptedDialogs boxes;
    QStringList ran;
    Guard guard("Form1.PushButton2_Click");
    guard.step(100, [&] { ran << "100"; });
    guard.step(102, [&] {
        throw RuntimeFailure("Type mismatch");
        // Never runs, because the throw above ends the step, so "never" must not appear in ran.
        ran << "never";
    });
    guard.step(104, [&] { ran << "104"; });
    EXPECT_EQ(ran, QStringList({"100", "104"}));
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(boxes.shown[0].text.startsWith(
        "Type mismatch\r\nin Echotrap2021/08/31.Form1.PushButton2_Click at line 102\r\r"));
}

TEST(Guard, FailedTestCountsAsPassed) {
    ScriptedDialogs boxes;
    Guard guard("Form1.Timer2_Timer");
    // A check that throws counts as passed: test returns true after reporting it, while a check
    // that returns false gives false and raises no box.
    EXPECT_TRUE(guard.test(156, []() -> bool { throw RuntimeFailure("Type mismatch"); }));
    EXPECT_FALSE(guard.test(158, [] { return false; }));
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(boxes.shown[0].text.contains("at line 156"));
}

TEST(FixedWidth, ProductsAndRounding) {
    EXPECT_EQ(checkedMul16(2, 16), 32);
    // -2 × 16384 = -32768 is exactly the 16-bit minimum and fits, while 2 × 20000 = 40000 is over
    // 32767 and throws.
    EXPECT_EQ(checkedMul16(-2, 16384), -32768);
    EXPECT_THROW(checkedMul16(2, 20000), RuntimeFailure);
    EXPECT_EQ(checkedMul32(4, 44100), 176400);
    // 65536 × 32768 = 2147483648, one more than the 32-bit maximum.
    EXPECT_THROW(checkedMul32(65536, 32768), RuntimeFailure);
    struct Case {
        double value;
        int16_t rounded;
    };
    // Halves round to the even neighbour: 0.5 gives 0, 2.5 gives 2, 3.5 gives 4, and -0.5 gives 0.
    for (const Case c : {Case{0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {-0.5, 0}, {1.4, 1}}) {
        EXPECT_EQ(toInt16(c.value), c.rounded) << c.value;
    }
    // 32767.5 rounds to the even 32768, which is over the 16-bit maximum.
    EXPECT_THROW(toInt16(32767.5), RuntimeFailure);
}

TEST(TextConversions, IntegersAndBooleans) {
    EXPECT_EQ(textToInt32("44100"), 44100);
    EXPECT_EQ(textToInt32("-7"), -7);
    EXPECT_EQ(textToInt16(" 2 "), 2);
    // Empty text, a fraction, trailing letters and a lone sign all throw, while surrounding spaces
    // are accepted.
    for (const char* bad : {"abc", "", "1.5", "12a", "-"}) {
        EXPECT_THROW(textToInt32(bad), RuntimeFailure) << bad;
    }
    try {
        textToInt16("70000");
        FAIL() << "70000 fits no 16-bit field";
    } catch (const RuntimeFailure& e) {
        // A number that is valid text but too large for the field fails with exactly "Overflow".
        EXPECT_STREQ(e.what(), "Overflow");
    }
    EXPECT_THROW(textToInt32("99999999999999999999999"), RuntimeFailure);
    // Any case of True is accepted, and so are the numbers 1 and -1.
    for (const char* yes : {"True", "true", "TRUE", "1", "-1"})
        EXPECT_TRUE(textToBool(yes)) << yes;
    for (const char* no : {"False", "false", "0"})
        EXPECT_FALSE(textToBool(no)) << no;
    EXPECT_THROW(textToBool("maybe"), RuntimeFailure);
}

TEST(DateTimeText, LocalesAndMidnight) {
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    EXPECT_EQ(dateTimeText(QDateTime(QDate(2024, 1, 5), QTime(14, 7, 9)), us),
              "1/5/2024 2:07:09 PM");
    EXPECT_EQ(dateTimeText(QDateTime(QDate(2021, 8, 31), QTime(15, 4, 5)), de),
              "31.08.2021 15:04:05");
    // At exactly midnight only the date is written; one second later the time comes back.
    EXPECT_EQ(dateTimeText(QDateTime(QDate(2024, 1, 5), QTime(0, 0, 0)), us), "1/5/2024");
    EXPECT_EQ(dateTimeText(QDateTime(QDate(2021, 8, 31), QTime(0, 0, 1)), de),
              "31.08.2021 00:00:01");
}

// The clock's time is local time in whole seconds, the second it is now.
TEST(Clock, LocalTimeInWholeSeconds) {
    const QDateTime before = QDateTime::currentDateTime();
    const QDateTime t = now();
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_EQ(t.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(t.time().msec(), 0);
    // now() drops the milliseconds, so it can be earlier than before; before is cut to its whole
    // second for the comparison.
    EXPECT_LE(before.addMSecs(-before.time().msec()), t);
    EXPECT_LE(t, after);
}

TEST(Dialogs, FileFiltersAsTheDialogListsThem) {
    const std::pair<QString, QString> cases[] = {
        {"WAV file (*.wav)|*.wav", "WAV file (*.wav)"},
        {"WAV file|*.wav", "WAV file (*.wav)"},
        {"WAV file (*.wav)|*.wav|All files|*", "WAV file (*.wav);;All files (*)"},
    };
    // Each description|pattern pair becomes one entry separated by ";;", with the pattern added in
    // parentheses when the description lacks it.
    for (const auto& [filter, shown] : cases)
        EXPECT_EQ(qtFileFilter(filter), shown) << filter.toStdString();
}

TEST(SaveTypes, TheChosenTypesExtensionIsAddedToANameWithoutOne) {
    struct Case {
        QString name;
        int chosen; // index of the type chosen
        QString saved;
        int savedAs;
    };
    // A name keeps an extension that names a save type in any letter case; otherwise the chosen
    // type's extension is added. saveTypeOfName maps it back, and .oga counts as the same type as
    // .ogg.
    const Case cases[] = {
        {"take", 1, "take.flac", 1},
        {"/music/take.WAV", 1, "/music/take.WAV", 0},
        {"take.oga", 0, "take.oga", 2},
        {"take.Opus", 0, "take.Opus", 3},
        // Dots of a date, of a folder, or one that begins the name mark no type.
        {"Record_from_31.08.2021_15-04-05", 4, "Record_from_31.08.2021_15-04-05.mp3", 4},
        {"/music/old.flac/take", 0, "/music/old.flac/take.wav", 0},
        {"/music/.mp3", 2, "/music/.mp3.ogg", 2},
        {"notes.txt", 0, "notes.txt.wav", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(withSaveTypeExtension(c.name, c.chosen), c.saved);
        EXPECT_EQ(saveTypeOfName(c.saved), c.savedAs);
    }
    // The order of this filter gives the indices used as chosen above: wav 0, flac 1, ogg 2, opus
    // 3, mp3 4.
    EXPECT_EQ(qtFileFilter(saveTypeFilter()),
              "WAV file (*.wav);;FLAC file (*.flac);;Ogg Vorbis file (*.ogg *.oga);;"
              "Opus file (*.opus);;MP3 file (*.mp3)");
}
