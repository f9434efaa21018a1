#pragma once

#include <QPixmap>
#include <QWidget>
#include <array>
#include <cstdint>

class QFrame;
class QLabel;
class QPushButton;
class QScrollBar;

// The picture carrier: shows its picture scaled to its own size.
class PictureBox : public QWidget {
public:
    explicit PictureBox(QWidget* parent = nullptr);
    // Takes the picture and its size; an empty picture keeps the current size. The
    // window may then scale it by resizing the box.
    void setPicture(const QPixmap& picture);
    const QPixmap& picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_picture;
};

// The help window: five illustrated steps, one at a time, each picture scaled to
// fit the viewport, which grows with the window; the scroll bars serve a picture
// larger than the viewport. Loads on construction and deletes itself when closed.
class Form3 : public QWidget {
public:
    explicit Form3(QWidget* parent = nullptr);

    static constexpr int StepCount = 5;

    void PushButton1_Click(); // Previous Step
    void PushButton2_Click(); // Next Step
    // Puts the picture at the viewport's origin and sets both scroll bars and factors
    // from the sizes of the picture and the viewport.
    void LayoutStepPicture();

    int16_t currentStep() const { return CurrentStep; }
    int16_t hScrollFactor() const { return HScrollFactor; }
    int16_t vScrollFactor() const { return VScrollFactor; }
    const QPixmap& stepPicture(int index) const { return Image1.at(index); }

    PictureBox* picture1() const { return Picture1; }
    QFrame* picture2() const { return Picture2; }
    QScrollBar* hScroll1() const { return HScroll1; }
    QScrollBar* vScroll1() const { return VScroll1; }
    QPushButton* pushButton1() const { return PushButton1; }
    QPushButton* pushButton2() const { return PushButton2; }
    QPushButton* closeButton() const { return CloseButton; }

    // Where a window of `size` goes beside `main` on `screen`: right of it, else left
    // of it, else on the side with more room, and always on the screen.
    static QPoint besidePosition(const QRect& main, const QSize& size, const QRect& screen);
    void placeBeside(const QWidget* main);

    QLabel* label1() const { return Label1; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildLayout();
    void Form_Load();
    void showStep(class Guard& guard, int firstStep);
    void HScroll1_Change();
    void VScroll1_Change();
    void layoutWindow();
    // The picture shown as large as the viewport allows, keeping its proportions.
    void fitStepPicture();

    QFrame* Picture2 = nullptr;
    QWidget* m_viewportInside = nullptr;
    QPushButton* CloseButton = nullptr;
    PictureBox* Picture1 = nullptr;
    QScrollBar* HScroll1 = nullptr;
    QScrollBar* VScroll1 = nullptr;
    QPushButton* PushButton1 = nullptr;
    QPushButton* PushButton2 = nullptr;
    QLabel* Label1 = nullptr;
    std::array<QPixmap, StepCount> Image1;

    int16_t CurrentStep = 0;
    int16_t HScrollFactor = 0;
    int16_t VScrollFactor = 0;
};
