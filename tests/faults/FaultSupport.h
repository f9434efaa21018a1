#pragma once

#include "FaultPaths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <utility>
#include <vector>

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

// A sound server of the test's own, which the test may kill; its clients find it
// through the variables set here, restored when it goes.
class OwnSoundServer {
public:
    explicit OwnSoundServer(std::filesystem::path folder) : m_folder(std::move(folder)) {
        for (const char* name : {"PULSE_SERVER", "PULSE_COOKIE", "PULSE_CLIENTCONFIG"}) {
            const char* value = std::getenv(name);
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        // Where the server will listen, before it runs: clients find no server there.
        setenv("PULSE_SERVER", ("unix:" + (m_folder / "native").string()).c_str(), 1);
        setenv("PULSE_COOKIE", (m_folder / "cookie").c_str(), 1);
        std::filesystem::create_directories(m_folder);
        std::ofstream(m_folder / "client.conf") << "autospawn = no\n";
        setenv("PULSE_CLIENTCONFIG", (m_folder / "client.conf").c_str(), 1);
    }
    ~OwnSoundServer() {
        stop();
        for (const auto& [name, value] : m_saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    OwnSoundServer(const OwnSoundServer&) = delete;
    OwnSoundServer& operator=(const OwnSoundServer&) = delete;

    static bool available() { return std::system("command -v pulseaudio >/dev/null 2>&1") == 0; }

    bool start() {
        const std::string command =
            std::string(SoundServerScript) + " start " + m_folder.string() + " 2>&1";
        FILE* out = popen(command.c_str(), "r");
        if (!out)
            return false;
        char line[512];
        while (std::fgets(line, sizeof line, out)) {
            std::string text(line);
            if (text.rfind("export ", 0) != 0)
                continue;
            text = text.substr(7, text.find_last_not_of('\n') - 6);
            const size_t eq = text.find('=');
            setenv(text.substr(0, eq).c_str(), text.substr(eq + 1).c_str(), 1);
        }
        m_running = pclose(out) == 0;
        return m_running;
    }

    void stop() {
        if (m_running)
            std::system((std::string(SoundServerScript) + " stop " + m_folder.string()).c_str());
        m_running = false;
    }

    int pid() const {
        int pid = 0;
        std::ifstream(m_folder / "pid") >> pid;
        return pid;
    }

private:
    std::filesystem::path m_folder;
    bool m_running = false;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

} // namespace faults
