#pragma once

#include <QDateTime>
#include <functional>

// Local time to whole seconds; tests replace it to move time.
QDateTime now();
void setClock(std::function<QDateTime()> clock); // empty restores the system clock
