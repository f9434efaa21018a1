/*
 * Gives sound tests their helpers. External tools (sox, paplay, pactl and a server script) run
 * through QProcess or the shell, and each counts as a success only on a zero exit. alignBlocks and
 * missingFromTake compare a recorded take with its source by normalised correlation, while
 * readSamples, loudPart and measureTone read files back through libsndfile and measure them.
 * OwnSoundServer saves the PulseAudio client variables, points them at its folder and restores
 * them on destruction. start() must follow construction and adopts whatever the script exports.
 */
#include "SoundTestSupport.h"
#include "SoundServerScript.h"

#include <QFile>
#include <QProcess>
#include <QThread>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace soundtest {

namespace {

// A process still running after ms is killed and reaped before returning, so no child outlives the
// call. Only a normal exit with code 0 counts.
bool runs(QProcess& process, int ms) {
    const bool done = process.waitForStarted() && process.waitForFinished(ms);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    return done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

bool privateServerReachable() {
    // An unset PULSE_SERVER counts as unreachable, so the check only ever concerns an explicitly
    // named server.
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        return false;
    QProcess pactl;
    pactl.start("pactl", {"info"});
    return runs(pactl, 10000);
}

bool soundAvailable(bool available, const std::string& why) {
    if (available)
        return true;
    // FAIL and GTEST_SKIP return from the function they stand in.
    if (qEnvironmentVariable("ECHOTRAP_REQUIRE_SOUND") == "1")
        [&] { FAIL() << why; }();
    else
        [&] { GTEST_SKIP() << why; }();
    // Reached after either lambda, because their early return leaves only the lambda; the caller
    // must still return on false.
    return false;
}

bool privateServerReady() {
    return soundAvailable(privateServerReachable(),
                          "no sound server reachable through PULSE_SERVER");
}

bool synthesize(const QString& file, const QStringList& effects) {
    // -D turns off sox's dithering and -n stands in for an input file. The output format options
    // come before the file name, and the effects follow it.
    const QStringList output = {"-D", "-n", "-r", "44100", "-c", "2", "-b", "16", file};
    return QProcess::execute("sox", output + effects) == 0;
}

bool makeTone(const QString& file, double seconds, double hz) {
    return synthesize(
        file, {"synth", QString::number(seconds), "sine", QString::number(hz), "vol", "0.5"});
}

bool play(const QString& file) {
    QProcess player;
    player.setProcessChannelMode(QProcess::ForwardedChannels);
    player.start("paplay", {file});
    return runs(player, 10000);
}

bool pactl(const QStringList& arguments, QString* out) {
    QProcess process;
    process.start("pactl", arguments);
    const bool ok = runs(process, 10000);
    if (out)
        *out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return ok;
}

BackgroundPlayer::BackgroundPlayer(const QString& file, const QString& sink)
    : m_process(std::make_unique<QProcess>()) {
    m_process->setProcessChannelMode(QProcess::ForwardedChannels);
    if (sink.isEmpty())
        m_process->start("paplay", {file});
    else
        m_process->start("paplay", {"--latency-msec=40", "-d", sink, file});
    m_process->waitForStarted();
}

BackgroundPlayer::~BackgroundPlayer() {
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished();
    }
}

bool BackgroundPlayer::finish() {
    return runs(*m_process, 20000);
}

bool waitFor(const std::function<bool()>& done, int ms) {
    // Polls in 20 ms steps, so the wait may run one step past ms. done() is asked once more after
    // the loop, so a success in the last step still counts.
    for (int waited = 0; waited < ms && !done(); waited += 20)
        QThread::msleep(20);
    return done();
}

namespace {

double energy(const float* x, size_t count) {
    double sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += double(x[i]) * x[i];
    return sum;
}

// Normalised cross-correlation above 0.9 counts as a match. A silent b (energy 0) never matches,
// which also keeps the division away from zero.
bool matches(const float* a, const float* b, size_t count, double energyA) {
    double cross = 0;
    for (size_t i = 0; i < count; ++i)
        cross += double(a[i]) * b[i];
    const double energyB = energy(b, count);
    return energyB > 0 && cross / std::sqrt(energyA * energyB) > 0.9;
}

} // namespace

std::vector<long> alignBlocks(const std::vector<float>& take, const std::vector<float>& source,
                              size_t block) {
    std::vector<long> offsets;
    long expected = -1, lastFound = -1;
    // Last offset at which a whole block still fits in source. It is negative when source is
    // shorter than one block, and then no block is searched.
    const long last = long(source.size()) - long(block);
    for (size_t at = 0; at + block <= take.size(); at += block) {
        const float* x = take.data() + at;
        const double e = energy(x, block);
        long found = -1;
        // Blocks whose mean square is at or below 1e-4 stay at -1 without any search.
        if (e / double(block) > 1e-4 && last >= 0) {
            // Most blocks follow on from the one before; the others are sought from
            // a little before the last one found on (all of it before the first).
            const long from = lastFound < 0 ? 0 : std::max(0L, lastFound - long(block) * 50);
            // E.g. with block 256 and lastFound 10000, the window runs from max(0, 10000 - 12800)
            // = 0 to min(last, 10000 + 128000).
            const long to = lastFound < 0 ? last : std::min(last, lastFound + long(block) * 500);
            // Tries the predicted offset first, with one sample of slip either way, before the
            // slower scan.
            for (long o : {expected - 1, expected, expected + 1}) {
                if (found < 0 && o >= 0 && o <= last && matches(x, source.data() + o, block, e))
                    found = o;
            }
            for (long o = from; found < 0 && o <= to; ++o) {
                if (matches(x, source.data() + o, block, e))
                    found = o;
            }
        }
        offsets.push_back(found);
        // A hit predicts the next block right after it. A miss clears the prediction but keeps
        // lastFound as the centre of later windows.
        expected = found >= 0 ? found + long(block) : -1;
        if (found >= 0)
            lastFound = found;
    }
    return offsets;
}

size_t missingFromTake(const std::vector<long>& offsets, size_t block) {
    long first = -1, last = -1;
    size_t found = 0;
    for (long o : offsets) {
        if (o < 0)
            continue;
        if (first < 0)
            first = o;
        last = o;
        ++found;
    }
    if (first < 0)
        return 0;
    // E.g. offsets {0, -1, 2048} with block 1024: spanned = 2048 + 1024 = 3072 and found blocks
    // cover 2048, so 1024 samples are missing.
    const size_t spanned = size_t(last - first) + block;
    // Repeated or overlapping matches can cover more than the span; the result then clamps to 0
    // instead of wrapping the unsigned value.
    return spanned > found * block ? spanned - found * block : 0;
}

std::vector<float> Samples::channel(int c) const {
    const size_t channels = size_t(info.channels);
    // Frames are interleaved, so channel c takes every channels-th sample starting at c. Zero
    // channels gives an empty result.
    std::vector<float> one(channels == 0 ? 0 : interleaved.size() / channels);
    for (size_t i = 0; i < one.size(); ++i)
        one[i] = interleaved[i * channels + size_t(c)];
    return one;
}

Samples readSamples(const QString& path) {
    Samples samples;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &samples.info);
    if (!file)
        return samples;
    samples.interleaved.resize(size_t(samples.info.frames) * size_t(samples.info.channels));
    // A short read empties the samples, so callers get the whole file or nothing.
    if (sf_readf_float(file, samples.interleaved.data(), samples.info.frames) !=
        samples.info.frames)
        samples.interleaved.clear();
    sf_close(file);
    return samples;
}

LoudPart loudPart(const std::vector<float>& x, float threshold) {
    // Starts with first = size and last = 0, so empty() holds when nothing is loud. A single loud
    // sample at i also reads as empty, since first == last.
    LoudPart part{x.size(), 0};
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) > threshold) {
            part.first = std::min(part.first, i);
            part.last = i;
        }
    }
    return part;
}

ToneLevel measureTone(const float* x, size_t count, int rate) {
    if (count < 2)
        return {};
    size_t crossings = 0;
    double energy = 0;
    for (size_t i = 1; i < count; ++i) {
        // A sine cycle crosses zero twice, hence the halving. E.g. 44100 samples of 1000 Hz at
        // 44100 Hz give about 2000 crossings over 44099/44100 s, which is about 1000 Hz.
        crossings += (x[i - 1] < 0) != (x[i] < 0);
        energy += double(x[i]) * x[i];
    }
    const double n = double(count - 1);
    return {double(crossings) / 2.0 / (n / rate), std::sqrt(energy / n)};
}

OwnSoundServer::OwnSoundServer(std::filesystem::path folder) : m_folder(std::move(folder)) {
    for (const char* name : {"PULSE_SERVER", "PULSE_COOKIE", "PULSE_CLIENTCONFIG"}) {
        const char* value = std::getenv(name);
        // Each variable's value, or its absence, is saved before it is overridden, so the
        // destructor can restore it or unset it exactly.
        m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("PULSE_SERVER", ("unix:" + (m_folder / "native").string()).c_str(), 1);
    setenv("PULSE_COOKIE", (m_folder / "cookie").c_str(), 1);
    std::filesystem::create_directories(m_folder);
    // The folder must exist before this file is written. autospawn = no keeps clients from
    // starting a server of their own while none has been started.
    std::ofstream(m_folder / "client.conf") << "autospawn = no\n";
    setenv("PULSE_CLIENTCONFIG", (m_folder / "client.conf").c_str(), 1);
}

OwnSoundServer::~OwnSoundServer() {
    stop();
    for (const auto& [name, value] : m_saved) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

bool OwnSoundServer::available() {
    const bool pipewire = qEnvironmentVariable("ECHOTRAP_SOUND_SERVER") == "pipewire";
    return std::system(pipewire ? "command -v pipewire-pulse >/dev/null 2>&1"
                                : "command -v pulseaudio >/dev/null 2>&1") == 0;
}

bool OwnSoundServer::start() {
    const std::string command = std::string(SoundServerScript) + " start " + m_folder.string();
    FILE* out = popen(command.c_str(), "r");
    if (!out)
        return false;
    char line[512];
    while (std::fgets(line, sizeof line, out)) {
        std::string text(line);
        if (text.rfind("export ", 0) != 0)
            continue;
        // Strips the 7-character prefix and the newline. For "export A=b\n" the last non-newline
        // is at 9, so substr(7, 3) gives A=b.
        text = text.substr(7, text.find_last_not_of('\n') - 6);
        const size_t eq = text.find('=');
        setenv(text.substr(0, eq).c_str(), text.substr(eq + 1).c_str(), 1);
    }
    // The server counts as running only when the script exits with status 0, whatever it exported
    // before that.
    m_running = pclose(out) == 0;
    return m_running;
}

void OwnSoundServer::stop() {
    if (m_running)
        std::system((std::string(SoundServerScript) + " stop " + m_folder.string()).c_str());
    m_running = false;
}

int OwnSoundServer::pid() const {
    int pid = 0;
    std::ifstream(m_folder / "pid") >> pid;
    return pid;
}

} // namespace soundtest
