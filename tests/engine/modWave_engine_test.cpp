/*
 * Runs modWave against the MCI layer with a FakeSoundServer behind it, installed through
 * mci::setAudioBackendFactory. The test can then capture frames, play bytes and take the server
 * away. Each test starts with 11025 Hz mono 8-bit and an opened capture device; TearDown closes it
 * and removes the factory. rawStatus sends a status command directly to read the device's own
 * words, without the procedures' conversions.
 */
#include <gtest/gtest.h>

#include "QtPrinting.h"

#include <memory>

#include "FakeAudioBackend.h"
#include "ScriptedDialogs.h"
#include "app/RecorderState.h"
#include "app/RuntimeFailure.h"
#include "engine/modWave.h"

namespace {

// The engine over the real device, its sound server in the test's hands.
class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        RecorderState = {};
        RecorderState.Rate = 11025;
        RecorderState.Channels = 1;
        RecorderState.Resolution = 8;
        mci::setAudioBackendFactory(server->factory());
        modWave::OpenCaptureDevice();
    }
    void TearDown() override {
        modWave::CloseCapture();
        mci::setAudioBackendFactory({});
    }

    // Expects code 0 and reads the reply area as Latin-1.
    QString rawStatus(const char* command) {
        char area[64];
        EXPECT_EQ(modWave::sendMci(command, area, sizeof area), 0) << command;
        return QString::fromLatin1(area);
    }

    std::shared_ptr<mci::FakeSoundServer> server = std::make_shared<mci::FakeSoundServer>();
    ScriptedDialogs boxes;
};

TEST_F(Engine, FreshDevice) {
    modWave::BuildStatistics();
    EXPECT_EQ(RecorderState.StatisticsText,
              "Length recording  0 s ( 0 bytes)\r\nMono -  8 bits -  11025 samples per second "
              "\r\n\r\n");
    modWave::QueryCaptureMode();
    EXPECT_EQ(RecorderState.CaptureMode, "Stopped");
    EXPECT_EQ(modWave::CapturePosition(), 0);
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(Engine, RecordStopPlay) {
    RecorderState.Rate = 44100;
    RecorderState.Channels = 2;
    RecorderState.Resolution = 16;
    modWave::ConfigureCaptureFormat();
    modWave::StartCapture();
    ASSERT_TRUE(server->capturing());
    EXPECT_EQ(*server->captureFormat(), (mci::AudioFormat{44100, 2, 16}));
    modWave::QueryCaptureMode();
    EXPECT_EQ(RecorderState.CaptureMode, "Recording");
    // 544414 frames of stereo 16-bit are 544414 × 4 = 2177656 bytes.
    server->capture(544414); // 12.34499 s
    modWave::StopCapture();

    modWave::BuildStatistics();
    EXPECT_EQ(RecorderState.StatisticsText,
              "Length recording  12.345 s ( 2177656 bytes)\r\n"
              "Stereo -  16 bits -  44100 samples per second \r\n\r\n");
    // Statistics leave the device counting in bytes; the position still comes in ms.
    EXPECT_EQ(rawStatus("status capture position"), "2177656");
    EXPECT_EQ(modWave::CapturePosition(), 12345);

    modWave::PlayCaptureFrom(12000);
    modWave::QueryCaptureMode();
    EXPECT_EQ(RecorderState.CaptureMode, "Playing");
    // Playing from 12000 ms starts at 12000 × 44100 × 4 / 1000 = 2116800 bytes. The 1 MiB request
    // therefore gets only the remaining 60856 bytes, after which the mode reads Stopped.
    EXPECT_EQ(server->play(1 << 20), size_t(2177656 - 2116800));
    modWave::QueryCaptureMode();
    EXPECT_EQ(RecorderState.CaptureMode, "Stopped");
    EXPECT_TRUE(boxes.shown.isEmpty());
}

// What the window relies on after each procedure, read back from the device.
TEST_F(Engine, EachProcedureLeavesTheDeviceAsTheWindowRelies) {
    char area[64];
    // A second device is opened so the later OpenCaptureDevice can be shown to close it.
    ASSERT_EQ(modWave::sendMci("open new type waveaudio alias other", area, sizeof area), 0);
    RecorderState.Rate = 44100;
    RecorderState.Channels = 2;
    RecorderState.Resolution = 16;
    modWave::ConfigureCaptureFormat();
    EXPECT_EQ(rawStatus("status capture samplespersec"), "44100");
    EXPECT_EQ(rawStatus("status capture channels"), "2");
    EXPECT_EQ(rawStatus("status capture bitspersample"), "16");
    EXPECT_EQ(rawStatus("status capture position"), "0");
    // With RecorderState reset, none of the program, call or default input fields are set, so the
    // input is monitor.
    EXPECT_EQ(rawStatus("status capture input"), "monitor");

    ASSERT_TRUE(modWave::StartCapture());
    EXPECT_TRUE(server->capturing());
    EXPECT_EQ(server->captureSource(), mci::CaptureSource::OutputMonitor);
    // 44100 frames at 44100 Hz give the 1000 ms length checked below.
    server->capture(44100);
    modWave::StopCapture();
    EXPECT_FALSE(server->capturing());
    EXPECT_EQ(rawStatus("status capture mode"), "stopped");
    EXPECT_EQ(rawStatus("status capture length"), "1000");

    // A new open forgets the take, the format and every other device.
    modWave::OpenCaptureDevice();
    EXPECT_EQ(rawStatus("status capture length"), "0");
    // The rate reads 11025 although RecorderState still holds 44100, so opening does not send the
    // format.
    EXPECT_EQ(rawStatus("status capture samplespersec"), "11025");
    EXPECT_NE(modWave::sendMci("status other mode", area, sizeof area), 0);

    modWave::CloseCapture();
    EXPECT_NE(modWave::sendMci("status capture mode", area, sizeof area), 0);
    EXPECT_TRUE(boxes.shown.isEmpty());
    // Reopened so that TearDown's CloseCapture finds an open device.
    modWave::OpenCaptureDevice();
}

TEST_F(Engine, DeviceRefusals) {
    // A format the device cannot record, a play past the end, no sound server.
    RecorderState.Resolution = 12;
    // 12 bits is refused by the device, which shows the consistency box; the play that follows
    // fails because the take is empty.
    modWave::ConfigureCaptureFormat();
    modWave::PlayCaptureFrom(5000);
    server->setAvailable(false);
    EXPECT_FALSE(modWave::StartCapture());
    EXPECT_EQ(boxes.messageTexts(),
              (QStringList{"Settings for recording not consistent",
                           "Playing from indicated position failed!",
                           "Play from position doesn't work....",
                           "Recording not possible.\r\nNo sound server or no input is available "
                           "for recording or playing."}));
}

TEST_F(Engine, ClosedDeviceFailsEveryQuery) {
    modWave::CloseCapture();
    modWave::QueryCaptureMode();
    // A closed device clears the area, so the mode reads empty here rather than the blanks the
    // scripted device leaves.
    EXPECT_EQ(RecorderState.CaptureMode, "");
    // The device clears the area, so the length query leaves no number.
    RecorderState.StatisticsText = "earlier";
    EXPECT_THROW(modWave::BuildStatistics(), RuntimeFailure);
    EXPECT_EQ(RecorderState.StatisticsText, "earlier");
    EXPECT_THROW(modWave::CapturePosition(), RuntimeFailure);
    // BuildStatistics stops at its first failure, so it adds only the ms format box; the position
    // query shows its three boxes.
    EXPECT_EQ(boxes.messageTexts(), (QStringList{"Failure getting wave status...",
                                                 "Setting time format in milliseconds failed!",
                                                 "Setting format in milliseconds failed!",
                                                 "Finding position failed!", "Error in position"}));
    modWave::OpenCaptureDevice();
}

} // namespace
