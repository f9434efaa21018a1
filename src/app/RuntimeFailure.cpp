/*
 * Converts numbers and text to fixed-width integers and booleans, throwing RuntimeFailure with the
 * overflow or type-mismatch description when a value does not convert or fit. Every integer path
 * widens to long double first, so products, rounded doubles and parsed text all pass the same
 * range check.
 */
#include "app/RuntimeFailure.h"

#include <cmath>
#include <limits>

namespace failures {
QString overflow() {
    return QStringLiteral("Overflow");
}
QString typeMismatch() {
    return QStringLiteral("Type mismatch");
}
} // namespace failures

namespace {

template <typename T> T fitOrThrow(long double value) {
    // NaN and infinity fail isfinite and count as overflow; the bounds are compared in long
    // double, so e.g. 200 * 200 = 40000 exceeds int16's 32767 and throws rather than wrapping.
    if (!std::isfinite(static_cast<double>(value)) || value < std::numeric_limits<T>::min() ||
        value > std::numeric_limits<T>::max())
        throw RuntimeFailure(failures::overflow());
    return static_cast<T>(value);
}

// Decimal integer with an optional sign and surrounding blanks.
long double parseInteger(const QString& text) {
    const QString t = text.trimmed();
    int i = 0;
    if (i < t.size() && (t[i] == u'-' || t[i] == u'+'))
        ++i;
    // An empty text or a lone sign has no digits and is a mismatch.
    if (i == t.size())
        throw RuntimeFailure(failures::typeMismatch());
    for (int j = i; j < t.size(); ++j) {
        // isDigit also accepts other scripts' digits; the code-point limit keeps only ASCII 0 to
        // 9.
        if (!t[j].isDigit() || t[j].unicode() > 127)
            throw RuntimeFailure(failures::typeMismatch());
    }
    // More digits than any field holds is an overflow, not a mismatch.
    if (t.size() - i > 18)
        throw RuntimeFailure(failures::overflow());
    // At most 18 digits always fit in qint64, so this conversion cannot overflow.
    return static_cast<long double>(t.toLongLong());
}

} // namespace

int16_t checkedMul16(int32_t a, int32_t b) {
    return fitOrThrow<int16_t>(static_cast<long double>(a) * b);
}

int32_t checkedMul32(int64_t a, int64_t b) {
    return fitOrThrow<int32_t>(static_cast<long double>(a) * b);
}

int16_t toInt16(double value) {
    // nearbyint in the default rounding mode rounds halves to even: 2.5 gives 2, 3.5 gives 4.
    return fitOrThrow<int16_t>(std::nearbyint(value));
}

int32_t toInt32(double value) {
    return fitOrThrow<int32_t>(std::nearbyint(value));
}

int32_t textToInt32(const QString& text) {
    return fitOrThrow<int32_t>(parseInteger(text));
}

int16_t textToInt16(const QString& text) {
    return fitOrThrow<int16_t>(parseInteger(text));
}

bool textToBool(const QString& text) {
    const QString t = text.trimmed();
    if (t.compare(u"True", Qt::CaseInsensitive) == 0)
        return true;
    if (t.compare(u"False", Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    // Any number the QString conversion accepts counts, e.g. "0.0" is false and "-1" is true.
    const double number = t.toDouble(&ok);
    if (!ok)
        throw RuntimeFailure(failures::typeMismatch());
    return number != 0.0;
}
