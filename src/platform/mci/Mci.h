#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

// Our waveaudio device, spoken to with command strings ("open new type waveaudio
// alias capture", "record capture", "status capture length", ...). "set capture
// keep on" has that device, when it closes, leave a recording that was not saved
// on disk, where the next start finds it (Spool::takeAbandoned); every other
// device still discards its own.
namespace mci {

// Return codes; 0 is success.
enum Error : int {
    NoError = 0,
    UnrecognizedKeyword = 259,
    UnrecognizedCommand = 261,
    DeviceNotOpen = 263,
    BadInteger = 270,
    MissingParameter = 273,
    UnsupportedFunction = 274,
    Internal = 277,
    OutOfRange = 282,
    CannotSaveFile = 286,
    DuplicateAlias = 289,
    NoClosingQuote = 294,
    FileNameRequired = 298,
    NoAlias = 299,
    NotApplicable = 302,
    DeviceFailure = 328,
    NotAFile = 340,
    NameTooLong = 341,
    InRecordingsFolder = 342,
    NulInCommand = 343,
};

// Sends one command. The reply area (capacity bytes, may be null with capacity 0)
// is cleared first and receives at most capacity - 1 characters and a NUL.
int mciSendString(std::string_view command, char* reply, int capacity);

struct Devices;

// Devices of their own: aliases, ids and "close all" that no other channel sees,
// so a recorder running beside the program's device never meets its commands.
class Channel {
public:
    Channel();
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // As mciSendString and mciNotify, on this channel's devices.
    int send(std::string_view command, char* reply, int capacity);
    int notify(std::string_view alias, std::function<void()> notify);

private:
    std::unique_ptr<Devices> m_devices;
};

// `notify` runs on the sound server's thread whenever the device of `alias`
// changes on its own (a recording that stopped or went on after a gap, a
// playback that ended); the owner then asks it what happened. Returns 0 or
// DeviceNotOpen.
int mciNotify(std::string_view alias, std::function<void()> notify);

// A readable text for a return code.
std::string mciGetErrorString(int code);

} // namespace mci
