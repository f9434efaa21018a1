#include "platform/mci/Spool.h"

#include <gtest/gtest.h>
#include <random>

namespace {

TEST(MciSpool, InsertionsMatchAPlainBuffer) {
    std::unique_ptr<mci::Spool> spool = mci::Spool::create();
    ASSERT_TRUE(spool);
    std::vector<char> model;
    std::mt19937 random(7);
    char next = 0;
    for (int round = 0; round < 200; ++round) {
        const uint64_t at = random() % (model.size() + 1);
        spool->beginInsert(at);
        std::vector<char> added;
        // Chunks of all sizes, some larger than the spool's buffer.
        for (int chunk = int(random() % 4); chunk >= 0; --chunk) {
            std::vector<char> bytes(random() % 3 == 0 ? random() % 100000 : random() % 700);
            for (char& b : bytes)
                b = next++;
            ASSERT_TRUE(spool->append(bytes.data(), bytes.size()));
            added.insert(added.end(), bytes.begin(), bytes.end());
            EXPECT_EQ(spool->insertedBytes(), added.size());
        }
        // Frames of two bytes: an odd byte at the end is dropped.
        added.resize(added.size() - added.size() % 2);
        EXPECT_EQ(spool->endInsert(2), added.size());
        model.insert(model.begin() + std::ptrdiff_t(at), added.begin(), added.end());
        ASSERT_EQ(spool->size(), model.size());
    }
    std::vector<char> all(model.size());
    ASSERT_EQ(spool->read(spool->pieces(), 0, all.data(), all.size()), model.size());
    EXPECT_TRUE(all == model);
    // Reads that start inside a piece and cross several.
    for (int i = 0; i < 50; ++i) {
        const size_t from = random() % model.size();
        const size_t n = random() % 300000;
        std::vector<char> part(n);
        const size_t got = spool->read(spool->pieces(), from, part.data(), n);
        ASSERT_EQ(got, std::min(n, model.size() - from));
        EXPECT_TRUE(std::equal(part.begin(), part.begin() + std::ptrdiff_t(got),
                               model.begin() + std::ptrdiff_t(from)));
    }
}

TEST(MciSpool, RecordingsAtTheEndStayOnePiece) {
    std::unique_ptr<mci::Spool> spool = mci::Spool::create();
    ASSERT_TRUE(spool);
    for (int i = 0; i < 3; ++i) {
        spool->beginInsert(spool->size());
        const char bytes[4] = {1, 2, 3, 4};
        spool->append(bytes, sizeof bytes);
        spool->endInsert(1);
    }
    EXPECT_EQ(spool->pieces().size(), 1u);
    EXPECT_EQ(spool->size(), 12u);
}

TEST(MciSpool, SnapshotShowsTheInsertionSoFar) {
    std::unique_ptr<mci::Spool> spool = mci::Spool::create();
    ASSERT_TRUE(spool);
    spool->beginInsert(0);
    spool->append("abcd", 4);
    spool->endInsert(1);
    spool->beginInsert(2);
    spool->append("XYZ", 3);
    const mci::Spool::Pieces pieces = spool->snapshot(2); // whole frames of 2 bytes
    std::string text(mci::Spool::totalBytes(pieces), '\0');
    spool->read(pieces, 0, text.data(), text.size());
    EXPECT_EQ(text, "abXYcd");
    EXPECT_EQ(spool->size(), 4u); // the recording proper is unchanged until the end
}

} // namespace
