#include "app/DateTimeText.h"

namespace {

// Drops the time-zone fields ('t', outside quoted literals) from a time format.
QString withoutTimeZone(const QString& format) {
    QString result;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && c == u't')
            continue;
        result += c;
    }
    return result.trimmed();
}

// Short date formats carry a two-digit year in many locales; the text wants four.
QString withFourDigitYear(const QString& format) {
    if (format.contains(QStringLiteral("yyyy")))
        return format;
    QString result = format;
    return result.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
}

QString plainBlanks(QString text) {
    for (QChar& c : text) {
        if (c.isSpace())
            c = u' ';
    }
    return text;
}

} // namespace

QString dateTimeText(const QDateTime& moment, const QLocale& locale) {
    const QString date =
        locale.toString(moment.date(), withFourDigitYear(locale.dateFormat(QLocale::ShortFormat)));
    const QTime time = moment.time();
    if (time.hour() == 0 && time.minute() == 0 && time.second() == 0)
        return plainBlanks(date);
    const QString clock =
        locale.toString(time, withoutTimeZone(locale.timeFormat(QLocale::LongFormat)));
    return plainBlanks(date + u' ' + clock);
}
