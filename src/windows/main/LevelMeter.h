#pragma once

#include <QWidget>

// One bar per channel on a scale from -60 to 0 dBFS, each with a short peak hold,
// marks at -40, -20 and -6 dBFS (named below the bars when the meter is tall
// enough) and a clip mark that stays until the meter is clicked. It repaints
// itself only, and only when what it shows has changed.
class LevelMeter : public QWidget {
public:
    explicit LevelMeter(QWidget* parent = nullptr);

    void setChannels(int channels);
    int channels() const { return m_channels; }
    // Peak levels from 0 to 1 since the previous call; right is ignored in mono.
    void setLevels(double left, double right);
    void clear();

    // Bar and hold lengths in pixels, for tests.
    int barPixels(int channel) const { return m_bar[channel]; }
    int holdPixels(int channel) const { return m_hold[channel]; }
    // The channel reached full scale since the meter was last clicked.
    bool clipped(int channel) const { return m_clipped[channel]; }
    void clearClip();

    // Updates a hold survives before it falls back to the bar.
    static constexpr int HoldUpdates = 10;

    // A level at or above this counts as full scale: the largest sample of 8 bits
    // is 127/128 of it.
    static constexpr double ClipLevel = 0.99;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    int pixelsFor(double level) const;
    int pixelsForDb(double db) const;
    int barsHeight() const;

    int m_channels = 1;
    int m_bar[2] = {0, 0};
    int m_hold[2] = {0, 0};
    int m_holdAge[2] = {0, 0};
    bool m_clipped[2] = {false, false};
};
