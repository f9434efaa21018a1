#include "engine/ShortPathName.h"

#include <cstring>
#include <filesystem>
#include <string>

namespace platform {

int shortPathName(const QByteArray& path, char* area, int capacity) {
    if (path.isEmpty())
        return 0;
    std::error_code error;
    // A link that points nowhere exists too: no placeholder may be made through it.
    if (!std::filesystem::exists(
            std::filesystem::symlink_status(std::filesystem::path(path.toStdString()), error)))
        return 0;
    const int length = static_cast<int>(path.size());
    if (area == nullptr || length >= capacity)
        return length + 1;
    std::memcpy(area, path.constData(), static_cast<size_t>(length));
    area[length] = '\0';
    return length;
}

} // namespace platform
