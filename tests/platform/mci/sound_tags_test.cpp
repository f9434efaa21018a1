#include "platform/mci/SoundFileType.h"
#include "platform/mci/SoundTags.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Tags as a reader other than the one that wrote them sees them: one line per
// field, "key=value", from mutagen (Debian's python3-mutagen, for the system's python).
constexpr const char* Reader = R"(
import sys, mutagen
f = mutagen.File(sys.argv[1])
if f is None or f.tags is None:
    sys.exit(3)
t = f.tags
kind = sys.argv[2]
def get(key):
    if kind == 'mp3':
        fr = t.get(key)
        if fr is None: return ''
        assert fr.encoding == 3, 'not UTF-8: %r' % fr.encoding
        return str(fr.text[0])
    if kind == 'wav':
        return ''
    v = t.get(key)
    return v[0] if v else ''
keys = {'mp3': ['TIT2','TPE1','TALB','TDRC','TRCK'],
        'xiph': ['title','artist','album','date','tracknumber']}
if kind == 'mp3':
    print('version=%d.%d' % f.tags.version[:2])
if kind == 'wav':
    sys.exit(4)
for name, key in zip(['title','artist','album','date','track'], keys[kind]):
    print('%s=%s' % (name, get(key)))
)";

// A WAV file's LIST INFO chunk, read by hand from the RIFF chunks (mutagen
// has no reader for it).
constexpr const char* WaveReader = R"(
import sys, struct
data = open(sys.argv[1], 'rb').read()
assert data[:4] == b'RIFF' and data[8:12] == b'WAVE'
assert struct.unpack('<I', data[4:8])[0] == len(data) - 8, 'RIFF size'
pos, found = 12, {}
while pos + 8 <= len(data):
    cid, size = data[pos:pos+4], struct.unpack('<I', data[pos+4:pos+8])[0]
    if cid == b'LIST' and data[pos+8:pos+12] == b'INFO':
        p, end = pos + 12, pos + 8 + size
        while p + 8 <= end:
            fid, fsize = data[p:p+4].decode(), struct.unpack('<I', data[p+4:p+8])[0]
            found[fid] = data[p+8:p+8+fsize].rstrip(b'\0').decode('utf-8')
            p += 8 + fsize + (fsize & 1)
    pos += 8 + size + (size & 1)
for name, key in zip(['title','artist','album','date','track'], ['INAM','IART','IPRD','ICRD','IPRT']):
    print('%s=%s' % (name, found.get(key, '')))
)";

std::map<std::string, std::string> readBack(const fs::path& file, const std::string& kind) {
    const fs::path script = file.parent_path() / "reader.py";
    {
        std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(script.c_str(), "w"), std::fclose);
        std::fputs(kind == "wav" ? WaveReader : Reader, out.get());
    }
    const std::string command =
        "/usr/bin/python3 '" + script.string() + "' '" + file.string() + "' " + kind + " 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::map<std::string, std::string> fields;
    std::string all;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe.get())) {
        std::string text(line);
        all += text;
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        const auto eq = text.find('=');
        if (eq != std::string::npos)
            fields[text.substr(0, eq)] = text.substr(eq + 1);
    }
    if (fields.empty())
        fields["error"] = all;
    return fields;
}

// A second of a 440 Hz tone, stereo 16 bits at 44.1 kHz, in the type `name` asks for.
void makeSoundFile(const fs::path& name) {
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const mci::AudioFormat format{44100, 2, 16};
    std::vector<int16_t> samples;
    for (int i = 0; i < 44100; ++i)
        for (int c = 0; c < 2; ++c)
            samples.push_back(int16_t(8000 * std::sin(2 * M_PI * 440 * i / 44100.0)));
    {
        mci::SoundEncoder encoder(fd, mci::soundFileTypeOf(name), format);
        ASSERT_TRUE(encoder.opened());
        ASSERT_TRUE(encoder.write(reinterpret_cast<const char*>(samples.data()),
                                  samples.size() * sizeof(int16_t)));
        ASSERT_TRUE(encoder.finish());
    }
    ::close(fd);
}

class SoundTagsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/echotrap-tags.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

struct TypeCase {
    const char* file;
    const char* kind;
};

const std::array<TypeCase, 5> Types = {{
    {"take.flac", "xiph"},
    {"take.ogg", "xiph"},
    {"take.opus", "xiph"},
    {"take.mp3", "mp3"},
    {"take.wav", "wav"},
}};

// Each type takes the five fields, UTF-8 beyond Latin-1 included, and another
// reader finds them exactly; tagging again replaces them rather than adding.
TEST_F(SoundTagsTest, EveryTypeReadsBackExactlyWhatWasWritten) {
    const mci::SoundTags first{"Première", "Ünïcødé 東京 ♫", "Album – one", "2026-12-18", "3/12"};
    const mci::SoundTags second{"Second title", "Ελληνικά", "", "2027", "4"};
    for (const TypeCase& type : Types) {
        SCOPED_TRACE(type.file);
        const fs::path file = m_dir / type.file;
        makeSoundFile(file);
        const auto size = fs::file_size(file);
        std::string reason;
        ASSERT_TRUE(mci::writeSoundTags(file, first, reason)) << reason;
        auto fields = readBack(file, type.kind);
        EXPECT_EQ(fields["title"], first.title) << fields["error"];
        EXPECT_EQ(fields["artist"], first.artist);
        EXPECT_EQ(fields["album"], first.album);
        EXPECT_EQ(fields["date"], first.date);
        EXPECT_EQ(fields["track"], first.track);
        if (std::string(type.kind) == "mp3") {
            EXPECT_EQ(fields["version"], "2.4");
        }
        ASSERT_TRUE(mci::writeSoundTags(file, second, reason)) << reason;
        fields = readBack(file, type.kind);
        EXPECT_EQ(fields["title"], second.title);
        EXPECT_EQ(fields["artist"], second.artist);
        EXPECT_EQ(fields["album"], "");
        EXPECT_EQ(fields["date"], second.date);
        EXPECT_EQ(fields["track"], second.track);
        // The sound is still there after the tags.
        EXPECT_GT(fs::file_size(file), size / 2);
        // Nothing is left beside it.
        int entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(m_dir))
            ++entries;
        EXPECT_EQ(entries, 2); // the file and the reader script
        fs::remove(file);
    }
}

// A file that is not what its name says keeps what it held, and the reason is said.
TEST_F(SoundTagsTest, AFileThatCannotBeTaggedIsLeftAsItWas) {
    const fs::path file = m_dir / "not-sound.flac";
    {
        std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(file.c_str(), "w"), std::fclose);
        std::fputs("not a FLAC stream", out.get());
    }
    std::string reason;
    EXPECT_FALSE(mci::writeSoundTags(file, {"t", "a", "", "", ""}, reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(fs::file_size(file), 17u);
    EXPECT_FALSE(mci::writeSoundTags(m_dir / "missing.mp3", {"t", "", "", "", ""}, reason));
}

// A symbolic link stays a link, and the file it points to takes the tags.
TEST_F(SoundTagsTest, ALinkKeepsPointingAtTheTaggedFile) {
    const fs::path file = m_dir / "real.opus";
    makeSoundFile(file);
    fs::create_symlink(file, m_dir / "link.opus");
    std::string reason;
    ASSERT_TRUE(mci::writeSoundTags(m_dir / "link.opus", {"Linked", "", "", "", ""}, reason))
        << reason;
    EXPECT_TRUE(fs::is_symlink(m_dir / "link.opus"));
    EXPECT_EQ(readBack(file, "xiph")["title"], "Linked");
}

} // namespace
