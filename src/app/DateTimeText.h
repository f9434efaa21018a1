#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// The locale's general date-time form: short date with a four-digit year, a blank,
// the long time without a time zone; exactly midnight gives the date alone.
// Plain blanks only, so the text can go into file names.
QString dateTimeText(const QDateTime& moment, const QLocale& locale = QLocale());
