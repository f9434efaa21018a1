#include "windows/main/LevelMeter.h"

#include <QImage>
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

} // namespace
