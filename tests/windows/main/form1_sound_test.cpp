#include "ScriptedDialogs.h"
#include "SoundTestSupport.h"
#include "app/RecorderState.h"
#include "settings/SettingsStore.h"
#include "windows/main/Form1.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

// The main window over the private sound server: a played tone ends up in the
// statistics on screen and in the automatically saved file.
TEST(Form1Sound, RecordsAPlayedToneShowsItsLengthAndSavesIt) {
    if (!soundtest::privateServerReady())
        return;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString previousFolder = QDir::currentPath();
    QDir::setCurrent(dir.path());
    setSettingsFilePath(dir.filePath("Tarnwell.ini"));
    RecorderState = {};
    ScriptedDialogs boxes;
    const QString tone = dir.filePath("tone.wav");
    ASSERT_TRUE(soundtest::makeTone(tone, 1.5, 1000));

    {
        Form1 form({[] { return 0.5; }, {}});
        form.Form_Load();
        form.show();
        auto* startStop = form.findChild<QPushButton*>("PushButton3");
        auto* statistics = form.findChild<QLabel*>("StatisticsLabel");
        QTest::mouseClick(startStop, Qt::LeftButton);
        ASSERT_EQ(startStop->text(), "Stop Recording");
        QTest::qWait(300);
        ASSERT_TRUE(soundtest::play(tone));
        QTest::qWait(300);
        QTest::mouseClick(startStop, Qt::LeftButton);

        ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.shown.isEmpty(); }, 5000));
        EXPECT_TRUE(boxes.shown[0].text.startsWith("Recording has been saved\r\nFilename: "))
            << boxes.shown[0].text.toStdString();
        const QRegularExpressionMatch length =
            QRegularExpression(R"(^Length recording  (\d+\.\d+) s \( (\d+) bytes\))")
                .match(statistics->text());
        ASSERT_TRUE(length.hasMatch()) << statistics->text().toStdString();
        const double seconds = length.captured(1).toDouble();
        EXPECT_GT(seconds, 1.8);
        EXPECT_LT(seconds, 3.5);
        EXPECT_TRUE(statistics->text().contains("Mono -  16 bits -  11025 samples per second"));

        const QFileInfo saved(dir.filePath(RecorderState.WaveFileName));
        ASSERT_TRUE(saved.exists()) << RecorderState.WaveFileName.toStdString();
        EXPECT_EQ(saved.size(), 44 + length.captured(2).toLongLong());
        form.close();
    }
    QDir::setCurrent(previousFolder);
    setSettingsFilePath({});
}
