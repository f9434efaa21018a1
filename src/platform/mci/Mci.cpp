/*
 * Routes command strings to waveaudio devices kept by lower-case alias. dispatch() tokenizes a
 * command and handles open and close itself under the list's lock. It passes every other device
 * verb, with the words after the alias and the raw offset of those words, to WaveDevice::execute()
 * under that device's own mutex. The global functions work on one process-wide list and each
 * Channel on its own. A factory, replaceable at run time, makes the audio backend of every new
 * device.
 */
#include "platform/mci/Mci.h"

#include "platform/mci/AudioBackend.h"
#include "platform/mci/CommandLine.h"
#include "platform/mci/WaveDevice.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace mci {

// One command at a time on a device: a save of minutes or a stop that waits for
// the server holds that device only, never the others nor the list of them.
struct OpenDevice {
    explicit OpenDevice(std::unique_ptr<WaveDevice> wave) : device(std::move(wave)) {}
    std::mutex mutex;
    std::unique_ptr<WaveDevice> device;
};

struct Devices {
    std::mutex mutex; // the map only, never held during a command
    std::map<std::string, std::shared_ptr<OpenDevice>> devices; // by alias, lower case
};

namespace {

using Registry = Devices;

// A function-local static is built on first use, and only once even with several threads.
Registry& registry() {
    static Registry instance;
    return instance;
}

// The mutex keeps setAudioBackendFactory() and createAudioBackend() from racing on the factory.
struct BackendFactory {
    std::mutex mutex;
    AudioBackendFactory factory;
};

BackendFactory& backendFactory() {
    static BackendFactory instance;
    return instance;
}

bool isDeviceVerb(const std::string& verb) {
    static const char* const verbs[] = {"seek", "set",    "record", "play",
                                        "stop", "status", "save",   "encode"};
    return std::find(std::begin(verbs), std::end(verbs), verb) != std::end(verbs);
}

// Gives the smallest id no open device holds: with 1 and 3 open, the next device gets 2. The
// caller holds the list's lock.
int lowestFreeId(const Registry& r) {
    for (int id = 1;; ++id) {
        const bool used = std::any_of(r.devices.begin(), r.devices.end(), [id](const auto& entry) {
            return entry.second->device->id() == id;
        });
        if (!used)
            return id;
    }
}

// Reads keyword and value pairs after "new", and the value of buffer is accepted but unused.
// Values are lower-cased, so aliases Capture and capture collide. Runs under the list's lock, the
// backend's creation included.
int openDevice(Registry& r, const std::vector<Token>& tokens, std::string& reply) {
    if (tokens[1].lower != "new")
        return UnsupportedFunction; // only new, empty elements
    std::string type, alias;
    for (size_t i = 2; i < tokens.size(); i += 2) {
        const std::string& word = tokens[i].lower;
        if (word != "type" && word != "alias" && word != "buffer")
            return UnrecognizedKeyword;
        // A keyword with no value after it, as in "open new type", gives MissingParameter.
        if (i + 1 >= tokens.size())
            return MissingParameter;
        if (word == "type")
            type = tokens[i + 1].lower;
        else if (word == "alias")
            alias = tokens[i + 1].lower;
    }
    // The order of checks decides the error: a missing type is reported before a wrong type, and
    // that before a missing alias.
    if (type.empty())
        return MissingParameter;
    if (type != "waveaudio")
        return DeviceNotOpen;
    if (alias.empty())
        return NoAlias;
    if (r.devices.contains(alias))
        return DuplicateAlias;
    const int id = lowestFreeId(r);
    std::unique_ptr<AudioBackend> backend = createAudioBackend();
    r.devices.emplace(
        alias, std::make_shared<OpenDevice>(std::make_unique<WaveDevice>(id, std::move(backend))));
    reply = std::to_string(id);
    return NoError;
}

int dispatch(Registry& r, std::string_view command, std::string& reply) {
    // A file name would end at the NUL for the system but not for the parser.
    if (command.find('\0') != std::string_view::npos)
        return NulInCommand;
    std::vector<Token> tokens;
    // A file name is the rest of the line, whatever quotes it holds: a save (and
    // an encode) keeps its first two words only, and an unpaired quote in its name
    // is no error.
    const int code = tokenize(command, tokens);
    // "save cap a"b.wav" fails the first tokenize with NoClosingQuote. Read again with two words
    // it succeeds and names a file, so it goes on. For any other failure the first code is
    // returned. A save that tokenized fine is also cut to two words, so the device takes the name
    // from argsOffset.
    const auto namesFile = [&tokens] {
        return !tokens.empty() && (tokens[0].lower == "save" || tokens[0].lower == "encode");
    };
    if (code != NoError || namesFile()) {
        if (tokenize(command, tokens, 2) != NoError || !namesFile())
            return code;
    }
    if (tokens.empty())
        return UnrecognizedCommand;
    const std::string& verb = tokens[0].lower;
    if (verb != "open" && verb != "close" && !isDeviceVerb(verb))
        return UnrecognizedCommand;
    // Every verb needs a device name, close included.
    if (tokens.size() < 2)
        return MissingParameter;

    if (verb == "open") {
        std::lock_guard lock(r.mutex);
        return openDevice(r, tokens, reply);
    }

    const std::string& name = tokens[1].lower;
    if (verb == "close") {
        // close takes exactly one name.
        if (tokens.size() > 2)
            return UnrecognizedKeyword;
        // Closed devices end outside the list's lock: a stop may wait for the server.
        std::vector<std::shared_ptr<OpenDevice>> closed;
        {
            std::lock_guard lock(r.mutex);
            if (name == "all") {
                for (auto& entry : r.devices)
                    closed.push_back(std::move(entry.second));
                r.devices.clear();
            } else {
                const auto it = r.devices.find(name);
                if (it == r.devices.end())
                    return DeviceNotOpen;
                closed.push_back(std::move(it->second));
                r.devices.erase(it);
            }
        }
        // Locking each device's mutex once waits for a command under way on it. The devices are
        // then released when closed goes out of scope, outside the list's lock.
        for (std::shared_ptr<OpenDevice>& device : closed) {
            std::lock_guard wait(device->mutex); // a command under way ends first
        }
        return NoError;
    }
    std::shared_ptr<OpenDevice> device;
    {
        std::lock_guard lock(r.mutex);
        const auto it = r.devices.find(name);
        if (it == r.devices.end())
            return DeviceNotOpen;
        // The copied shared_ptr keeps the device alive even if a close takes it from the list
        // before the command runs.
        device = it->second;
    }
    // verb and tokens[1] refer into tokens, which the erase below shifts, so both are copied
    // first.
    const std::string verbText = verb;
    const size_t argsOffset = tokens[1].end;
    tokens.erase(tokens.begin(), tokens.begin() + 2);
    // Only this device's mutex is held, so commands to other devices and to the list go on
    // meanwhile.
    std::lock_guard busy(device->mutex);
    return device->device->execute(verbText, tokens, command, argsOffset, reply);
}

// A null reply forces capacity 0, and a capacity of 0 or less writes nothing. On an error the
// reply stays an empty string. With capacity 4 and a reply of "1234", the caller gets "123" and a
// NUL.
int send(Registry& r, std::string_view command, char* reply, int capacity) {
    if (!reply)
        capacity = 0;
    if (capacity > 0)
        reply[0] = '\0';
    std::string text;
    const int code = dispatch(r, command, text);
    if (code == NoError && capacity > 0) {
        const size_t n = std::min(text.size(), size_t(capacity - 1));
        std::memcpy(reply, text.data(), n);
        reply[n] = '\0';
    }
    return code;
}

// The alias is lowered to match the map's keys. The list's lock is held only for the lookup.
int setNotify(Registry& r, std::string_view alias, std::function<void()> notify) {
    std::shared_ptr<OpenDevice> device;
    {
        std::lock_guard lock(r.mutex);
        const auto it = r.devices.find(toLower(alias));
        if (it == r.devices.end())
            return DeviceNotOpen;
        device = it->second;
    }
    device->device->setNotify(std::move(notify));
    return NoError;
}

} // namespace

int mciNotify(std::string_view alias, std::function<void()> notify) {
    return setNotify(registry(), alias, std::move(notify));
}

int mciSendString(std::string_view command, char* reply, int capacity) {
    return send(registry(), command, reply, capacity);
}

Channel::Channel() : m_devices(std::make_unique<Devices>()) {}

// Closes this channel's devices, waiting for any command under way on them.
Channel::~Channel() {
    send("close all", nullptr, 0);
}

int Channel::notify(std::string_view alias, std::function<void()> notify) {
    return setNotify(*m_devices, alias, std::move(notify));
}

int Channel::send(std::string_view command, char* reply, int capacity) {
    return mci::send(*m_devices, command, reply, capacity);
}

std::string mciGetErrorString(int code) {
    switch (code) {
    case NoError:
        return "The specified command was carried out.";
    case UnrecognizedKeyword:
        return "The driver cannot recognize the specified command parameter.";
    case UnrecognizedCommand:
        return "The driver cannot recognize the specified command.";
    case DeviceNotOpen:
        return "The specified device is not open or is not recognized.";
    case BadInteger:
        return "The specified integer is invalid for this command.";
    case MissingParameter:
        return "The specified command requires a parameter. Please supply one.";
    case UnsupportedFunction:
        return "The device does not support this command.";
    case Internal:
        return "The recording cannot be kept on disk: the cache folder is not writable or full.";
    case OutOfRange:
        return "The specified parameter is out of range for the specified command.";
    case CannotSaveFile:
        return "The file was not saved. Make sure the folder exists, can be written and has "
               "enough free space.";
    case DuplicateAlias:
        return "The specified alias is already being used in this application. Use a unique "
               "alias.";
    case NoClosingQuote:
        return "A closing double-quotation mark is missing.";
    case FileNameRequired:
        return "A file name is required for this command.";
    case NoAlias:
        return "A new device must be opened with an alias.";
    case NotApplicable:
        return "The command cannot be carried out in the device's current state.";
    case DeviceFailure:
        return "No sound server or no input is available for recording or playing.";
    case NotAFile:
        return "The name belongs to a folder, a device or a pipe, not to a file; nothing was "
               "written.";
    case NameTooLong:
        return "The name is longer than the file system allows (255 bytes for a name).";
    case InRecordingsFolder:
        return "The name is in the folder where recordings are kept while they are made; saving "
               "there could destroy a recording. Choose another folder; nothing was written.";
    case NulInCommand:
        return "The command holds a NUL character, which no name or word may contain; nothing was "
               "done.";
    // An unknown code keeps its number in the text: 9999 gives "Unknown error 9999."
    default:
        return "Unknown error " + std::to_string(code) + ".";
    }
}

void setAudioBackendFactory(AudioBackendFactory factory) {
    BackendFactory& f = backendFactory();
    std::lock_guard lock(f.mutex);
    f.factory = std::move(factory);
}

// The lock is held while the factory runs, so a factory set meanwhile waits for it to finish.
// Without a factory the PulseAudio backend is made.
std::unique_ptr<AudioBackend> createAudioBackend() {
    BackendFactory& f = backendFactory();
    std::lock_guard lock(f.mutex);
    return f.factory ? f.factory() : createPulseAudioBackend();
}

} // namespace mci
