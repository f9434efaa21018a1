// Cost of the status commands that the status timer sends five times a second.
#include "FakeAudioBackend.h"
#include "platform/mci/Mci.h"

#include <benchmark/benchmark.h>
#include <span>

namespace {

// Gives each benchmark one open device that is recording with captured audio behind it, so the
// status commands answer about a running take rather than an idle device.
class Recording {
public:
    Recording() {
        // The fake server's factory is installed before "open", so the device is opened on it.
        mci::setAudioBackendFactory(m_server->factory());
        mci::mciSendString("open new type waveaudio alias capture", nullptr, 0);
        mci::mciSendString("set capture alignment 4 bitspersample 16 samplespersec 44100 "
                           "channels 2 bytespersec 176400",
                           nullptr, 0);
        mci::mciSendString("record capture", nullptr, 0);
        m_server->capture(44100 * 10);
    }
    ~Recording() {
        mci::mciSendString("close all", nullptr, 0);
        // This undoes the constructor in reverse: devices are closed while the fake factory is
        // still installed.
        mci::setAudioBackendFactory({});
    }

private:
    // Built in the member initializer, so it exists before the constructor body hands out its
    // factory.
    std::shared_ptr<mci::FakeSoundServer> m_server = std::make_shared<mci::FakeSoundServer>();
};

void statusCommand(benchmark::State& state, const char* command) {
    Recording recording;
    char reply[255];
    for (auto _ : state) {
        benchmark::DoNotOptimize(mci::mciSendString(command, reply, sizeof reply));
        // Counts the writes into `reply` as observed, so the reply formatting is timed too.
        benchmark::ClobberMemory();
    }
}

// The seven commands of one statistics refresh, then the mode: what one tick of
// the status timer sends.
constexpr const char* TickCommands[] = {
    "set capture time format ms",   "status capture length",   "set capture time format bytes",
    "status capture length",        "status capture channels", "status capture bitspersample",
    "status capture samplespersec", "status capture mode",
};

void sendAll(benchmark::State& state, std::span<const char* const> commands) {
    Recording recording;
    char reply[255];
    for (auto _ : state) {
        for (const char* command : commands)
            benchmark::DoNotOptimize(mci::mciSendString(command, reply, sizeof reply));
    }
    // Reports a per-command rate: tick sends eight commands an iteration, so 1000 iterations count
    // as 8000 items.
    state.SetItemsProcessed(state.iterations() * int64_t(commands.size()));
}

void statistics(benchmark::State& state) {
    // The first seven are the statistics refresh, which leaves out the trailing mode query.
    sendAll(state, std::span(TickCommands).first(7));
}

void tick(benchmark::State& state) {
    sendAll(state, TickCommands);
}

BENCHMARK_CAPTURE(statusCommand, mode, "status capture mode");
BENCHMARK_CAPTURE(statusCommand, length, "status capture length");
BENCHMARK_CAPTURE(statusCommand, position, "status capture position");
BENCHMARK(statistics);
BENCHMARK(tick);

} // namespace
