#pragma once

#include <QString>

// Whether a file or folder of that name is there; reports nothing. Kept apart from
// the capture engine so the look and the help window can ask without linking it.
bool FileExists(const QString& path);
