// libFuzzer harness for the device's command strings. Each input is a short
// session: one command per line, sent to mciSendString over the fake sound
// server, which delivers audio while a device records and pulls it while one
// plays. Run by bench/fuzz-commands.sh, never by the tests.
#include "FakeAudioBackend.h"
#include "platform/mci/Mci.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

constexpr size_t MaxCommands = 48;
constexpr size_t MaxCommandBytes = 512;

std::shared_ptr<mci::FakeSoundServer>& server() {
    static auto instance = std::make_shared<mci::FakeSoundServer>();
    return instance;
}

std::filesystem::path& workFolder() {
    static std::filesystem::path folder;
    return folder;
}

// Whatever the session saved goes; the folder itself stays the current one.
void emptyWorkFolder() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(workFolder(), error)) {
        if (entry.path().filename() != "cache")
            std::filesystem::remove_all(entry.path(), error);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string folder = (std::filesystem::temp_directory_path() / "echotrap-fuzz-XXXXXX").string();
    if (!mkdtemp(folder.data()))
        std::abort();
    workFolder() = folder;
    // Saves name files relative to here; the harness refuses any name with a '/'.
    if (chdir(folder.c_str()) != 0)
        std::abort();
    setenv("XDG_CACHE_HOME", (folder + "/cache").c_str(), 1);
    mci::setAudioBackendFactory(server()->factory());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // No path may lead out of the work folder.
    if (input.find('/') != std::string_view::npos)
        return -1;

    mci::FakeSoundServer& sound = *server();
    sound.setAvailable(true);
    size_t commands = 0;
    size_t at = 0;
    while (at < input.size() && commands < MaxCommands) {
        size_t end = input.find('\n', at);
        if (end == std::string_view::npos)
            end = input.size();
        std::string_view line = input.substr(at, std::min(end - at, MaxCommandBytes));
        at = end + 1;
        ++commands;

        // A leading control byte steers the fake server instead of sending a command.
        if (!line.empty() && uint8_t(line[0]) < 8) {
            const unsigned amount = line.size() > 1 ? uint8_t(line[1]) : 1;
            switch (line[0]) {
            case 1:
                sound.capture(amount * 97, 1 + amount % 61);
                break;
            case 2:
                sound.play(amount * 13);
                break;
            case 3:
                sound.crash();
                break;
            case 4:
                sound.setAvailable(true);
                break;
            default:
                break;
            }
            continue;
        }

        // The reply area's size comes from the line's length, down to none at all.
        char reply[300];
        std::memset(reply, 'x', sizeof reply);
        const int capacity = int(line.size() % 7 == 0 ? 0 : (line.size() * 37) % sizeof reply);
        mci::mciSendString(line, capacity > 0 ? reply : nullptr, capacity);
        if (capacity > 0 && std::memchr(reply, '\0', size_t(capacity)) == nullptr)
            std::abort(); // a reply that overran its area or lost its NUL
        if (reply[capacity] != 'x')
            std::abort();
        sound.capture(64);
        sound.play(64);
    }
    mci::mciSendString("close all", nullptr, 0);
    emptyWorkFolder();
    return 0;
}
