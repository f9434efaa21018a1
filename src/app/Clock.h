#pragma once

#include <QDateTime>
#include <functional>

// Local time to whole seconds; tests replace it to move time.
QDateTime now();
// Milliseconds since the epoch, without the local time zone's cost.
qint64 nowMSecs();
void setClock(std::function<QDateTime()> clock); // empty restores the system clock
// Milliseconds on a clock that no change of the wall clock moves; tests replace it.
qint64 steadyMSecs();
void setSteadyClock(std::function<qint64()> clock); // empty restores the system's
