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
    QDateTime t = QDateTime::currentDateTime();
    t.setTime(QTime(t.time().hour(), t.time().minute(), t.time().second()));
    return t;
}

qint64 nowMSecs() {
    if (clockSource())
        return clockSource()().toMSecsSinceEpoch();
    return QDateTime::currentMSecsSinceEpoch();
}

void setClock(std::function<QDateTime()> clock) {
    clockSource() = std::move(clock);
}
