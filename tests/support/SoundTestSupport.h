#pragma once

// What the tests that play and record through a real sound server share: the
// check that one is there, a tone to play, the player, reading back what was
// recorded, and a server of a test's own.
#include <QString>
#include <QStringList>
class QProcess;
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sndfile.h>
#include <string>
#include <utility>
#include <vector>

namespace soundtest {

// True when PULSE_SERVER names a server that answers.
bool privateServerReachable();

// True when the test may go on. Otherwise the test fails when the run requires
// sound (ECHOTRAP_REQUIRE_SOUND=1) and is skipped when not; the caller returns.
bool soundAvailable(bool available, const std::string& why);

// soundAvailable() for the private server of the test run.
bool privateServerReady();

// A signal made by sox in the private server's sink format (44100 Hz stereo
// 16-bit) from the given effects, e.g. {"synth", "1", "sine", "1000"}.
bool synthesize(const QString& file, const QStringList& effects);

// A sine at half of full scale.
bool makeTone(const QString& file, double seconds, double hz);

// Plays the file to the default output and waits until it has been played.
bool play(const QString& file);

// Runs pactl against the server of PULSE_SERVER; what it printed in `out`.
bool pactl(const QStringList& arguments, QString* out = nullptr);

// Plays a file to one output in the background, with a short server buffer so the
// output runs in small steps; or, with no sink named, as an ordinary player does:
// to the default output, which it follows, with the server's default buffer.
class BackgroundPlayer {
public:
    BackgroundPlayer(const QString& file, const QString& sink);
    ~BackgroundPlayer();
    BackgroundPlayer(const BackgroundPlayer&) = delete;
    BackgroundPlayer& operator=(const BackgroundPlayer&) = delete;
    bool finish(); // waits until it has played everything

private:
    std::unique_ptr<QProcess> m_process;
};

// Where each block of `block` samples of `take` was found in `source`: its sample
// offset there, or -1 for a block that is quiet or matches nowhere (silence, a
// mix, the edge of a jump). Both one channel of the same rate; the source a
// signal that never repeats, such as noise.
std::vector<long> alignBlocks(const std::vector<float>& take, const std::vector<float>& source,
                              size_t block);

// How much of the source between the first and the last block found is not in
// the take, in samples, given alignBlocks()' answer.
size_t missingFromTake(const std::vector<long>& offsets, size_t block);

// Polls until `done` or the time is up; returns done().
bool waitFor(const std::function<bool()>& done, int ms);

struct Samples {
    SF_INFO info{};
    std::vector<float> interleaved; // -1..1; empty when the file does not read whole
    std::vector<float> channel(int c) const;
};
Samples readSamples(const QString& path);

// From the first to the last sample louder than the threshold; empty when
// first >= last.
struct LoudPart {
    size_t first = 0;
    size_t last = 0;
    bool empty() const { return first >= last; }
};
LoudPart loudPart(const std::vector<float>& x, float threshold);

// Frequency by zero crossings and RMS level of x[1..count), each sample taken
// with the one before it.
struct ToneLevel {
    double hz = 0;
    double rms = 0;
};
ToneLevel measureTone(const float* x, size_t count, int rate);

// A sound server of the test's own, which the test may kill; its clients find it
// through the variables set here, restored when it goes.
class OwnSoundServer {
public:
    // Points the clients where the server will listen: until start() they find
    // no server there.
    explicit OwnSoundServer(std::filesystem::path folder);
    ~OwnSoundServer();
    OwnSoundServer(const OwnSoundServer&) = delete;
    OwnSoundServer& operator=(const OwnSoundServer&) = delete;

    // Whether the kind of server the run uses (ECHOTRAP_SOUND_SERVER) is installed.
    static bool available();
    bool start();
    void stop();
    int pid() const;

private:
    std::filesystem::path m_folder;
    bool m_running = false;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

} // namespace soundtest
