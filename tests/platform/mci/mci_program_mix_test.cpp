#include "platform/pulse/ProgramMix.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

using mci::AudioFormat;
using mci::ProgramMix;

const AudioFormat Stereo16{44100, 2, 16};
const AudioFormat Mono8{8000, 1, 8};

std::vector<char> samples16(std::initializer_list<int> values, size_t repeat = 1) {
    std::vector<char> bytes;
    for (size_t r = 0; r < repeat; ++r) {
        for (int v : values) {
            const auto u = uint16_t(int16_t(v));
            bytes.push_back(char(u & 0xff));
            bytes.push_back(char(u >> 8));
        }
    }
    return bytes;
}

std::vector<int> decode(const AudioFormat& format, const std::vector<char>& bytes) {
    std::vector<int> values;
    if (format.bits == 8) {
        for (char c : bytes)
            values.push_back(int(uint8_t(c)));
        return values;
    }
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        values.push_back(int16_t(uint16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8)));
    return values;
}

struct Take {
    explicit Take(const AudioFormat& format, uint64_t start = 0, uint64_t fragment = 0)
        : format(format), mix(
                              format, start,
                              [this](const void* data, size_t bytes) {
                                  const auto* p = static_cast<const char*>(data);
                                  out.insert(out.end(), p, p + bytes);
                              },
                              fragment) {}
    size_t frames() const { return out.size() / size_t(format.frameBytes()); }
    AudioFormat format;
    std::vector<char> out;
    ProgramMix mix;
};

constexpr uint64_t Ms = 1000;

TEST(ProgramMix, SumsStreamsSampleExactAndLimitsTheSum) {
    struct Case {
        AudioFormat format;
        std::vector<char> a, b;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {Stereo16, samples16({1000, -7}), samples16({2000, 5}), {3000, -2}},
        {Stereo16, samples16({30000, -30000}), samples16({10000, -10000}), {32767, -32768}},
        {Stereo16, samples16({32767, -32768}), {}, {32767, -32768}},
        {Mono8, {char(200)}, {char(200)}, {255}},
        {Mono8, {char(20)}, {char(20)}, {0}},
        {Mono8, {char(138)}, {char(98)}, {108}},
        {Mono8, {char(0x81)}, {}, {0x81}},
    };
    for (const Case& c : cases) {
        Take take(c.format);
        const ProgramMix::Member a = take.mix.join();
        const ProgramMix::Member b = take.mix.join();
        // A frame of silence each, the first stream's twice: from then on both
        // streams' input lands at the same place.
        const std::vector<char> silence(size_t(c.format.frameBytes()),
                                        c.format.bits == 8 ? char(0x80) : char(0));
        take.mix.add(a, silence.data(), silence.size(), 0);
        take.mix.add(b, silence.data(), silence.size(), 0);
        take.mix.add(a, silence.data(), silence.size(), 0);
        take.mix.add(a, c.a.data(), c.a.size(), 0);
        if (c.b.empty())
            take.mix.leave(b);
        else
            take.mix.add(b, c.b.data(), c.b.size(), 0);
        take.mix.finish(0);
        ASSERT_EQ(take.frames(), 3u);
        const std::vector<int> values = decode(c.format, take.out);
        EXPECT_EQ(std::vector<int>(values.end() - std::ptrdiff_t(c.expected.size()), values.end()),
                  c.expected)
            << c.format.bits << " bits";
    }
}

TEST(ProgramMix, ASecondStreamLandsBesideTheFirstAndHoldsNothingBack) {
    Take take(Stereo16);
    const ProgramMix::Member a = take.mix.join();
    const std::vector<char> chunk = samples16({100, 100}, 441); // 10 ms
    uint64_t now = 0;
    for (int i = 0; i < 10; ++i) {
        now += 10 * Ms;
        take.mix.add(a, chunk.data(), chunk.size(), now);
    }
    EXPECT_EQ(take.frames(), 4410u);
    // Joins 100 ms in: its input is the same 10 ms as the first one's next.
    const ProgramMix::Member b = take.mix.join();
    const std::vector<char> other = samples16({5, 5}, 441);
    now += 10 * Ms;
    take.mix.add(b, other.data(), other.size(), now);
    take.mix.add(a, chunk.data(), chunk.size(), now);
    EXPECT_EQ(take.frames(), 4851u);
    EXPECT_EQ(decode(Stereo16, take.out).back(), 105);
    // The second one pauses; the first one goes on, held back no more than the slack.
    for (int i = 0; i < 50; ++i) {
        now += 10 * Ms;
        take.mix.add(a, chunk.data(), chunk.size(), now);
    }
    const uint64_t played = 61 * 441;
    EXPECT_GE(take.frames(), played - ProgramMix::SlackUsec * 44100 / 1'000'000);
    take.mix.finish(now);
    EXPECT_EQ(take.frames(), played);
}

TEST(ProgramMix, KeepsTheClocksTimeWhileNothingPlays) {
    Take take(Mono8, 5'000'000);
    // Nothing plays for a second.
    for (uint64_t t = 100; t <= 1000; t += 100)
        take.mix.tick(5'000'000 + t * Ms);
    // Silence, held back by the slack for input that comes late.
    EXPECT_EQ(take.frames(), 8000u - ProgramMix::SlackUsec * 8000 / 1'000'000);
    EXPECT_TRUE(
        std::all_of(take.out.begin(), take.out.end(), [](char c) { return c == char(0x80); }));
    // A stream's first 100 ms arrive at 1.15 s: they began at 1.05 s.
    const ProgramMix::Member a = take.mix.join();
    const std::vector<char> tone(800, char(0xc0));
    take.mix.add(a, tone.data(), tone.size(), 5'000'000 + 1150 * Ms);
    take.mix.leave(a);
    EXPECT_EQ(take.frames(), 8400u + 800u);
    EXPECT_EQ(take.out[8399], char(0x80));
    EXPECT_EQ(take.out[8400], char(0xc0));
    // It ends; the next one starts two seconds later.
    take.mix.tick(5'000'000 + 3150 * Ms);
    const ProgramMix::Member b = take.mix.join();
    take.mix.add(b, tone.data(), tone.size(), 5'000'000 + 3250 * Ms);
    take.mix.finish(5'000'000 + 3250 * Ms);
    EXPECT_EQ(take.frames(), 26000u);
    EXPECT_EQ(take.out[25199], char(0x80));
    EXPECT_EQ(take.out[25200], char(0xc0));
}

// At one-second fragments the server hands a stream's input over a second after
// it began recording it, and in pieces: the input lands where the recording
// began, the wait for the fragment is no pause, and the take ends at the stop,
// in silence after the stream ended.
TEST(ProgramMix, LateFragmentsLandWhereTheStreamBegan) {
    const uint64_t fragment = 1'000'000;
    Take take(Mono8, 0, fragment);
    const ProgramMix::Member a = take.mix.join();
    take.mix.began(a, 5 * Ms);
    for (uint64_t t = 100; t < 1045; t += 100)
        take.mix.tick(t * Ms);
    EXPECT_EQ(take.frames(), 0u);
    const std::vector<char> piece(2960, char(0xc0)); // 370 ms
    take.mix.add(a, piece.data(), piece.size(), 1045 * Ms);
    take.mix.add(a, piece.data(), piece.size(), 1045 * Ms);
    take.mix.add(a, piece.data(), 2400, 1045 * Ms);
    take.mix.leave(a);
    for (uint64_t t = 1100; t < 2500; t += 100)
        take.mix.tick(t * Ms);
    take.mix.finish(2500 * Ms);
    ASSERT_EQ(take.frames(), 20000u);
    const size_t first = 40, end = first + 2 * piece.size() + 2400;
    for (size_t i = 0; i < take.frames(); ++i)
        ASSERT_EQ(take.out[i], char(i >= first && i < end ? 0xc0 : 0x80)) << i;
}

TEST(ProgramMix, InputSplitInsideAFrameAndHolesKeepTheirPlace) {
    const std::vector<char> whole = samples16({1, 2, 3, 4, 5, 6}); // three frames
    Take split(Stereo16);
    const ProgramMix::Member a = split.mix.join();
    split.mix.add(a, whole.data(), 3, 0);
    split.mix.add(a, whole.data() + 3, whole.size() - 3, 0);
    split.mix.add(a, nullptr, 8, 0); // two frames missing
    split.mix.add(a, whole.data(), 4, 0);
    split.mix.finish(0);
    EXPECT_EQ(decode(Stereo16, split.out), (std::vector<int>{1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 1, 2}));
}

} // namespace
