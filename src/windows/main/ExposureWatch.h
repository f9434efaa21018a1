#pragma once

#include <QObject>
#include <functional>

class QWindow;

// Calls `changed` whenever the window system shows or covers up `window`: a window
// unmapped or on another workspace is not exposed, though it is not hidden either.
class ExposureWatch : public QObject {
public:
    ExposureWatch(QWindow* window, std::function<void()> changed, QObject* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> m_changed;
};
