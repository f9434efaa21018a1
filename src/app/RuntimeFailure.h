#pragma once

#include <QString>
#include <cstdint>
#include <stdexcept>

// A failure inside a guarded step: it ends the step and is reported by the guard,
// never crossing a Qt slot. The message is the description shown to the user.
class RuntimeFailure : public std::runtime_error {
public:
    explicit RuntimeFailure(const QString& description)
        : std::runtime_error(description.toStdString()) {}
};

namespace failures {
QString overflow();     // "Overflow"
QString typeMismatch(); // a text that does not convert
} // namespace failures

// Checked fixed-width arithmetic; each throws RuntimeFailure(overflow) when the
// result does not fit.
int16_t checkedMul16(int32_t a, int32_t b);
int32_t checkedMul32(int64_t a, int64_t b);
int16_t toInt16(double value); // rounds halves to even, like the platform
int32_t toInt32(double value); // rounds halves to even

// Text to number the way the settings and the device replies convert:
// an optional minus sign and decimal digits (surrounding blanks allowed);
// anything else is a type mismatch, a value out of range an overflow.
int32_t textToInt32(const QString& text);
int16_t textToInt16(const QString& text);
// "True"/"False" in any case, or a number (0 false, other true).
bool textToBool(const QString& text);
