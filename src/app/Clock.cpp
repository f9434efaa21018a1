#include "app/Clock.h"

#include <chrono>
#include <utility>

namespace {
std::function<QDateTime()>& clockSource() {
    static std::function<QDateTime()> source;
    return source;
}
std::function<qint64()>& steadySource() {
    static std::function<qint64()> source;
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

qint64 steadyMSecs() {
    if (steadySource())
        return steadySource()();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void setSteadyClock(std::function<qint64()> clock) {
    steadySource() = std::move(clock);
}
