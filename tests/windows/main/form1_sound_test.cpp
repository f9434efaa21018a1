/*
 * Runs the main window against a private sound server from the sound test support. A tone file is
 * played to the default output while the window records, once for a new user and once for a user
 * who chose the default input. The statistics line, the saved file's size and its loudest sample
 * are then checked. The test returns without checks when that server is not ready.
 */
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
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Loudest absolute sample over all channels of a file read by readSamples(); 0 when the file holds
// no samples.
float peakOf(const QString& file) {
    const soundtest::Samples samples = soundtest::readSamples(file);
    float peak = 0;
    for (float x : samples.interleaved)
        peak = std::max(peak, std::fabs(x));
    return peak;
}

} // namespace

// The main window over the private sound server, whose default input is a silent
// stand-in for a microphone: a tone played to the default output ends up in the
// statistics on screen and in the automatically saved file for a new user, and
// the take is silent for one who chose the default input.
TEST(Form1Sound, RecordsAPlayedToneShowsItsLengthAndSavesIt) {
    // Without the private server there is nothing to record from, so the test passes without
    // checks.
    if (!soundtest::privateServerReady())
        return;
    for (const bool defaultInput : {false, true}) {
        SCOPED_TRACE(defaultInput ? "default input" : "new user");

        // Each pass gets a folder of its own. The working directory and the settings file point
        // into it, and RecorderState is reset, so the second pass starts as fresh as the first.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString previousFolder = QDir::currentPath();
        QDir::setCurrent(dir.path());
        setSettingsFilePath(dir.filePath("Tarnwell.ini"));
        RecorderState = {};
        // The only difference between the two passes: default input chosen in the settings.
        if (defaultInput)
            WriteSetting("RecordDefaultInput", "True");
        ScriptedDialogs boxes;
        const QString tone = dir.filePath("tone.wav");
        ASSERT_TRUE(soundtest::makeTone(tone, 1.5, 1000));

        {
            // The form lives in a block of its own, so it is destroyed before the working
            // directory and settings path are restored and before dir removes the folder.
            Form1 form({[] { return 0.5; }, {}});
            form.Form_Load();
            form.show();
            auto* startStop = form.findChild<QPushButton*>("PushButton3");
            auto* statistics = form.findChild<QLabel*>("StatisticsLabel");
            auto* source = form.findChild<QLabel*>("SourceLabel");
            // The source line is filled only once events run, so the test waits up to two seconds
            // for it.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !source->text().isEmpty(); }, 2000));
            EXPECT_EQ(source->text(), defaultInput ? "Source: Monitor of Test-Microphone"
                                                   : "Source: Monitor of Test-Output");
            QTest::mouseClick(startStop, Qt::LeftButton);
            ASSERT_EQ(startStop->text(), "Stop Recording");
            // 300 ms of quiet on each side of the tone, so the tone starts and ends inside the
            // take.
            QTest::qWait(300);
            ASSERT_TRUE(soundtest::play(tone));
            QTest::qWait(300);
            QTest::mouseClick(startStop, Qt::LeftButton);

            // Stopping saves automatically, and the save's box is the sign that the save is done.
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

            // Settings' Filename names the folder: the name held is the whole path.
            const QFileInfo saved(RecorderState.WaveFileName);
            ASSERT_TRUE(saved.exists()) << RecorderState.WaveFileName.toStdString();
            // The file is its 44-byte WAV header plus the bytes counted on the statistics line.
            EXPECT_EQ(saved.size(), 44 + length.captured(2).toLongLong());
            if (defaultInput)
                EXPECT_LT(peakOf(saved.filePath()), 0.001f) << "the microphone heard the tone";
            else
                EXPECT_GT(peakOf(saved.filePath()), 0.4f) << "the tone is missing";
            form.close();
        }
        // The working directory and settings path belong to the whole process, so both are put
        // back for the next pass and the tests after it.
        QDir::setCurrent(previousFolder);
        setSettingsFilePath({});
    }
}
