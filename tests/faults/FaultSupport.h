/*
 * Helpers for fault tests that need root-only changes to the system. TmpfsMount mounts a
 * size-limited, world-writable tmpfs at a path and keeps the error text if the mount is refused.
 * It can remount the tmpfs read-only and unmounts it when destroyed. isRoot tells a test whether
 * such mounts are possible and whether permission bits bind it.
 */
#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <utility>

namespace faults {

inline bool isRoot() {
    return ::geteuid() == 0;
}

// A small tmpfs of the test's own, gone again however the test ends.
class TmpfsMount {
public:
    TmpfsMount(std::filesystem::path at, const std::string& size) : m_at(std::move(at)) {
        std::filesystem::create_directories(m_at);
        const std::string options = "size=" + size + ",mode=0777";
        if (::mount("tmpfs", m_at.c_str(), "tmpfs", 0, options.c_str()) == 0)
            m_mounted = true;
        else
            m_error = std::strerror(errno);
    }
    ~TmpfsMount() {
        // MNT_DETACH unmounts even while files there are still open.
        if (m_mounted)
            ::umount2(m_at.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& error() const { return m_error; }
    bool remountReadOnly() {
        return ::mount("tmpfs", m_at.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    std::filesystem::path m_at;
    bool m_mounted = false;
    std::string m_error;
};

} // namespace faults
