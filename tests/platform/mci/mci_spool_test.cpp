#include "platform/mci/Spool.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <sys/resource.h>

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

// A file size limit cuts a write short as a full disk does: the kernel writes what
// fits, then refuses the rest.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        m_set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool set() const { return m_set; }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
    bool m_set = false;
};

TEST(MciSpool, AWriteCutShortKeepsEveryByteThatReachedTheFile) {
    // Small chunks go through the buffer, large ones straight to the file.
    for (const size_t chunk : {size_t(1000), size_t(70001)}) {
        SCOPED_TRACE(chunk);
        std::unique_ptr<mci::Spool> spool = mci::Spool::create();
        ASSERT_TRUE(spool);
        spool->beginInsert(0);
        std::vector<char> stream(1000000);
        for (size_t i = 0; i < stream.size(); ++i)
            stream[i] = char(i * 7 + i / 251);
        uint64_t fileBytes = 0;
        {
            // Not a multiple of the chunk, the buffer or the frame.
            const FileSizeLimit limit(300003);
            ASSERT_TRUE(limit.set());
            for (size_t at = 0; at + chunk <= stream.size(); at += chunk) {
                if (!spool->append(stream.data() + at, chunk))
                    break;
            }
            EXPECT_TRUE(spool->failed());
            EXPECT_EQ(spool->error(), EFBIG);
            fileBytes = std::filesystem::file_size(spool->path());
        }
        EXPECT_EQ(fileBytes, 300003u);
        const uint64_t kept = spool->endInsert(4);
        ASSERT_EQ(spool->pieces().size(), 1u);
        const mci::Spool::Piece piece = spool->pieces()[0];
        // Up to the last whole frame in the file.
        EXPECT_EQ(kept, (fileBytes - piece.offset) / 4 * 4);
        EXPECT_EQ(piece.bytes, kept);
        std::vector<char> back(kept);
        ASSERT_EQ(spool->read(spool->pieces(), 0, back.data(), back.size()), kept);
        EXPECT_TRUE(std::equal(back.begin(), back.end(), stream.begin()));
    }
}

} // namespace
