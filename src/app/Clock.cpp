#include "app/Clock.h"

#include <utility>

namespace {
std::function<QDateTime()>& clockSource() {
    static std::function<QDateTime()> source;
    return source;
}
} // namespace

QDateTime now() {
    if (clockSource())
        return clockSource()();
    // Whole seconds of local time, converted once: every conversion to local time
    // has the C library look at the time zone file again, five times a second.
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    return QDateTime::fromMSecsSinceEpoch(ms - ms % 1000);
}

qint64 nowMSecs() {
    if (clockSource())
        return clockSource()().toMSecsSinceEpoch();
    return QDateTime::currentMSecsSinceEpoch();
}

void setClock(std::function<QDateTime()> clock) {
    clockSource() = std::move(clock);
}
