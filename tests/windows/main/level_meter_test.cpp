#include "windows/main/LevelMeter.h"

#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// 102 pixels wide: 100 inside the frame, so dBFS map to pixels directly.
class LevelMeterTest : public ::testing::Test {
protected:
    void SetUp() override {
        meter.resize(102, 12);
        meter.setChannels(2);
    }
    LevelMeter meter;
};

TEST_F(LevelMeterTest, BarsFollowDecibelsPerChannel) {
    const struct {
        double level;
        int pixels;
    } cases[] = {
        {1.0, 100}, {0.5, 90}, {0.1, 67}, {0.001, 0}, {0.0001, 0}, {0, 0}, {2.0, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        meter.clear();
        meter.setLevels(c.level, 0);
        EXPECT_EQ(meter.barPixels(0), c.pixels);
        EXPECT_EQ(meter.barPixels(1), 0);
        meter.clear();
        meter.setLevels(0, c.level);
        EXPECT_EQ(meter.barPixels(1), c.pixels);
        EXPECT_EQ(meter.barPixels(0), 0);
    }
}

TEST_F(LevelMeterTest, PeakHoldsForAWhileThenFollowsTheBar) {
    meter.setLevels(1.0, 0.5);
    EXPECT_EQ(meter.holdPixels(0), 100);
    EXPECT_EQ(meter.holdPixels(1), 90);
    for (int i = 0; i < LevelMeter::HoldUpdates; ++i) {
        meter.setLevels(0.1, 0.1);
        EXPECT_EQ(meter.holdPixels(0), 100) << "update " << i;
        EXPECT_EQ(meter.barPixels(0), 67);
    }
    meter.setLevels(0.1, 0.1);
    EXPECT_EQ(meter.holdPixels(0), 67);
    EXPECT_EQ(meter.holdPixels(1), 67);
    // A louder peak takes the hold at once.
    meter.setLevels(0.5, 0.1);
    EXPECT_EQ(meter.holdPixels(0), 90);
}

TEST_F(LevelMeterTest, PaintsTheBarsWhereTheyAre) {
    meter.setLevels(0.5, 0.1);
    QImage image(meter.size(), QImage::Format_RGB32);
    meter.render(&image);
    const QRgb bar = meter.palette().color(QPalette::Highlight).rgb();
    const QRgb base = meter.palette().color(QPalette::Base).rgb();
    // Top row for the left channel, bottom row for the right.
    EXPECT_EQ(image.pixel(60, 3), bar);
    EXPECT_EQ(image.pixel(60, 8), bar);
    EXPECT_EQ(image.pixel(80, 3), bar);
    EXPECT_EQ(image.pixel(80, 8), base);
}

// Full scale leaves a mark on its channel that neither quieter levels nor the end
// of a take take away; a click does.
TEST_F(LevelMeterTest, ClipMarkStaysUntilClicked) {
    const struct {
        double left, right;
        bool leftClipped, rightClipped;
    } cases[] = {
        {0.98, 0.5, false, false},
        {32767.0 / 32768, 0.5, true, false},
        {0.1, 127.0 / 128, true, true},
        {0.1, 0.1, true, true},
    };
    for (const auto& c : cases) {
        meter.setLevels(c.left, c.right);
        EXPECT_EQ(meter.clipped(0), c.leftClipped) << c.left;
        EXPECT_EQ(meter.clipped(1), c.rightClipped) << c.right;
    }
    meter.clear();
    EXPECT_TRUE(meter.clipped(0) && meter.clipped(1)) << "the take ended, the mark stays";
    QImage image(meter.size(), QImage::Format_RGB32);
    meter.render(&image);
    EXPECT_EQ(image.pixel(99, 3), QColor(Qt::red).rgb());
    EXPECT_EQ(image.pixel(99, 8), QColor(Qt::red).rgb());

    QTest::mouseClick(&meter, Qt::LeftButton);
    EXPECT_FALSE(meter.clipped(0) || meter.clipped(1));
    meter.render(&image);
    EXPECT_NE(image.pixel(99, 3), QColor(Qt::red).rgb());
}

// Marks at -40, -20 and -6 dBFS cross the bars; a tall meter names its scale below.
TEST_F(LevelMeterTest, ScaleMarksAndNames) {
    meter.resize(302, 30);
    QImage image(meter.size(), QImage::Format_RGB32);
    meter.render(&image);
    const QRgb mark = meter.palette().color(QPalette::Mid).rgb();
    const QRgb base = meter.palette().color(QPalette::Base).rgb();
    for (const int x : {101, 201, 271}) { // 300 pixels for 60 dB, inside a frame of 1
        SCOPED_TRACE(x);
        EXPECT_EQ(image.pixel(x, 5), mark);
        EXPECT_EQ(image.pixel(x + 3, 5), base);
    }
    // Something is written below the bars, under the -20 mark, and nothing far from any mark.
    const QRgb window = meter.palette().color(QPalette::Window).rgb();
    bool written = false;
    for (int x = 190; x < 212; ++x)
        for (int y = 16; y < 30; ++y)
            written = written || image.pixel(x, y) != window;
    EXPECT_TRUE(written);
    bool blank = true;
    for (int x = 140; x < 160; ++x)
        for (int y = 16; y < 30; ++y)
            blank = blank && image.pixel(x, y) == window;
    EXPECT_TRUE(blank);
}

} // namespace
