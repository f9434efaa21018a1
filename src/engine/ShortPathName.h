#pragma once

#include <QByteArray>

namespace platform {

// The short form of an existing path, written into area (capacity bytes, NUL included).
// Linux file systems have no short forms, so the short form is the path itself.
// Returns its length; 0 when the path does not exist; the size needed (length + 1)
// when the area is too small, leaving the area untouched.
int shortPathName(const QByteArray& path, char* area, int capacity);

} // namespace platform
