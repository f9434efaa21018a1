/*
 * Writes title, artist, album, date and track tags into a sound file without touching the original
 * until the end. It resolves and checks the path, copies the bytes into a part file through
 * copyInto, and tags that copy with TagLib through tag(), which picks a writer for the type
 * soundFileTypeOf reports. It then asks the part file to take the original's place. Each format
 * maps the five SoundTags fields onto its own keys and removes a key whose field is empty.
 */
#include "platform/mci/SoundTags.h"

#include "platform/mci/SoundFileType.h"
#include "platform/mci/WaveFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <taglib/flacfile.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

namespace fs = std::filesystem;

namespace mci {

namespace {

// TagLib strings are built from std::string as UTF-8, the encoding SoundTags promises; without the
// flag TagLib would read the bytes as Latin-1.
TagLib::String utf8(const std::string& text) {
    return TagLib::String(text, TagLib::String::UTF8);
}

void setComments(TagLib::Ogg::XiphComment* comments, const SoundTags& tags) {
    const std::pair<const char*, const std::string*> fields[] = {
        {"TITLE", &tags.title}, {"ARTIST", &tags.artist},     {"ALBUM", &tags.album},
        {"DATE", &tags.date},   {"TRACKNUMBER", &tags.track},
    };
    for (const auto& [key, value] : fields) {
        // Each key is cleared first so it ends with exactly one value, and an empty field leaves
        // the key absent instead of present with empty text.
        comments->removeFields(key);
        if (!value->empty())
            comments->addField(key, utf8(*value));
    }
}

bool tagMp3(const fs::path& path, const SoundTags& tags) {
    TagLib::MPEG::File file(path.c_str(), false);
    if (!file.isValid())
        return false;
    // Passing true creates an ID3v2 tag when the file has none.
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
    const std::pair<const char*, const std::string*> frames[] = {
        {"TIT2", &tags.title}, {"TPE1", &tags.artist}, {"TALB", &tags.album},
        {"TDRC", &tags.date},  {"TRCK", &tags.track},
    };
    for (const auto& [id, value] : frames) {
        tag->removeFrames(id);
        if (value->empty())
            continue;
        // The tag owns its frames.
        auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
        frame->setText(utf8(*value));
        tag->addFrame(frame);
    }
    // StripOthers removes the file's other tag kinds, so only the ID3v2.4 tag remains after
    // saving.
    return file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4);
}

bool tagWave(const fs::path& path, const SoundTags& tags) {
    TagLib::RIFF::WAV::File file(path.c_str(), false);
    if (!file.isValid())
        return false;
    TagLib::RIFF::Info::Tag* info = file.InfoTag();
    const std::pair<const char*, const std::string*> fields[] = {
        {"INAM", &tags.title}, {"IART", &tags.artist}, {"IPRD", &tags.album},
        {"ICRD", &tags.date},  {"IPRT", &tags.track},
    };
    // setFieldText replaces a field in place, so only empty fields need an explicit removal here.
    for (const auto& [id, value] : fields) {
        if (value->empty())
            info->removeField(id);
        else
            info->setFieldText(id, utf8(*value));
    }
    return file.save(TagLib::RIFF::WAV::File::Info, TagLib::File::StripOthers);
}

// Each case opens the file without reading audio properties (the false argument), returns false
// when TagLib cannot parse it, and otherwise returns whether the save succeeded.
bool tag(const fs::path& path, SoundFileType type, const SoundTags& tags) {
    switch (type) {
    case SoundFileType::Flac: {
        TagLib::FLAC::File file(path.c_str(), false);
        if (!file.isValid())
            return false;
        setComments(file.xiphComment(true), tags);
        return file.save();
    }
    case SoundFileType::Vorbis: {
        TagLib::Ogg::Vorbis::File file(path.c_str(), false);
        if (!file.isValid())
            return false;
        setComments(file.tag(), tags);
        return file.save();
    }
    case SoundFileType::Opus: {
        TagLib::Ogg::Opus::File file(path.c_str(), false);
        if (!file.isValid())
            return false;
        setComments(file.tag(), tags);
        return file.save();
    }
    case SoundFileType::Mp3:
        return tagMp3(path, tags);
    case SoundFileType::Wave:
        return tagWave(path, tags);
    }
    // Reached only for a SoundFileType value outside the five cases.
    return false;
}

// Copies from the current position of from to its end into to. Both offsets are null, so the
// descriptors' own positions advance, and a fallback after a partial kernel copy resumes where
// that copy stopped. Returns false with errno set on the first failure that cannot be retried.
bool copyInto(int from, int to) {
    for (;;) {
        // Asks for up to 1 GiB per call; a return of 0 means the source is exhausted.
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (n == 0)
            return true;
        if (n > 0)
            continue;
        if (errno == EINTR)
            continue;
        // These errors mean the kernel cannot do this particular copy, for example across
        // filesystems or on unsupported files, so a plain read and write loop takes over; any
        // other error ends the copy.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return false;
        // A plain copy where the kernel cannot copy between these two.
        char buffer[1 << 16];
        for (;;) {
            const ssize_t got = ::read(from, buffer, sizeof buffer);
            if (got == 0)
                return true;
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            // A short write is retried with the remainder, and an interrupted write counts as zero
            // bytes and is tried again.
            for (ssize_t put = 0; put < got;) {
                const ssize_t w = ::write(to, buffer + put, size_t(got - put));
                if (w < 0 && errno != EINTR)
                    return false;
                put += std::max<ssize_t>(w, 0);
            }
        }
    }
}

} // namespace

bool writeSoundTags(const fs::path& named, const SoundTags& tags, std::string& reason) {
    // A symbolic link stays one: the file it points to is tagged.
    std::error_code error;
    // canonical fails on a missing file or a dangling link, and its message becomes the reason.
    const fs::path file = fs::canonical(named, error);
    if (error) {
        reason = error.message();
        return false;
    }
    struct stat info = {};
    // Only regular files are tagged; EINVAL is reported when errno is zero.
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        reason = std::strerror(errno ? errno : EINVAL);
        return false;
    }
    const int source = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        reason = std::strerror(errno);
        return false;
    }
    // The part file is built from the resolved name and its stat information, and the copy is
    // attempted only when it opened.
    PartFile part(file, &info);
    const bool copied = part.opened() && copyInto(source, part.fd());
    // errno is saved before close so that the copy's failure is not overwritten.
    const int copyError = errno;
    ::close(source);
    if (!part.opened()) {
        reason = std::strerror(part.error());
        return false;
    }
    if (!copied) {
        reason = std::strerror(copyError);
        return false;
    }
    // The type is judged from the original file, while TagLib writes into the part file's path.
    if (!tag(part.path(), soundFileTypeOf(file), tags)) {
        reason = "the tag library could not write the file's tags";
        return false;
    }
    // A nonzero return from place is an errno value; only after it succeeds does the tagged copy
    // stand at the original's name.
    part.adopt(file, info);
    if (const int error = part.place(file)) {
        reason = std::strerror(error);
        return false;
    }
    return true;
}

} // namespace mci
