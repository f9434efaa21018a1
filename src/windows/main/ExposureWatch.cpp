/*
 * Calls the stored callback on each Expose event of the watched window and returns false, so the
 * window still receives the event.
 */
#include "windows/main/ExposureWatch.h"

#include <QEvent>
#include <QWindow>

ExposureWatch::ExposureWatch(QWindow* window, std::function<void()> changed, QObject* parent)
    : QObject(parent), m_changed(std::move(changed)) {
    window->installEventFilter(this);
}

bool ExposureWatch::eventFilter(QObject*, QEvent* event) {
    if (event->type() == QEvent::Expose)
        m_changed();
    return false;
}
