#pragma once

#include <filesystem>
#include <string>

namespace mci {

// What a file says of its music, in UTF-8; an empty field is left out.
struct SoundTags {
    std::string title;
    std::string artist;
    std::string album;
    std::string date;  // as given: 2026, 2026-12-18...
    std::string track; // 3, or 3/12
    bool empty() const {
        return title.empty() && artist.empty() && album.empty() && date.empty() && track.empty();
    }
    bool operator==(const SoundTags&) const = default;
};

// Writes `tags` into the saved file `file` of any of the five types: Vorbis
// comments in FLAC, Ogg Vorbis and Opus, ID3v2.4 in UTF-8 in MP3 (other tags
// there removed), a LIST INFO chunk in WAV. The tagged file is written beside
// and renamed over it, so a failure leaves the file as it was. False with
// `reason` set when it could not be done.
bool writeSoundTags(const std::filesystem::path& file, const SoundTags& tags, std::string& reason);

} // namespace mci
