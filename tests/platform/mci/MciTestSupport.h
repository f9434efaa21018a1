/*
 * Helpers for the MCI tests: send issues a command string and keeps its code and reply, number
 * reads a numeric reply, and readWave loads a wave file's raw sample bytes through libsndfile.
 */
#pragma once

#include "platform/mci/Mci.h"

#include <filesystem>
#include <sndfile.h>
#include <string>
#include <string_view>
#include <vector>

struct Sent {
    int code;
    std::string reply;
};

inline Sent send(std::string_view command) {
    char reply[256];
    const int code = mci::mciSendString(command, reply, sizeof reply);
    return {code, reply};
}

inline long long number(std::string_view command) {
    const Sent sent = send(command);
    // Returns -1 when the command fails. A reply that is not a number makes std::stoll throw.
    return sent.code == 0 ? std::stoll(sent.reply) : -1;
}

struct WaveContents {
    bool ok = false;
    SF_INFO info{};
    std::vector<char> data; // the sample bytes as stored
    uintmax_t fileBytes = 0;
};

inline WaveContents readWave(const std::filesystem::path& path) {
    WaveContents wave;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &wave.info);
    if (!file)
        return wave;
    // One byte per sample for unsigned 8-bit PCM, otherwise two. For example, 44100 frames of
    // stereo 16-bit need 176400 bytes.
    const int bytesPerSample = (wave.info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_U8 ? 1 : 2;
    wave.data.resize(size_t(wave.info.frames) * size_t(wave.info.channels * bytesPerSample));
    // ok is set only when every byte was read. fileBytes stays 0 if the file cannot be opened.
    wave.ok = sf_read_raw(file, wave.data.data(), sf_count_t(wave.data.size())) ==
              sf_count_t(wave.data.size());
    sf_close(file);
    wave.fileBytes = std::filesystem::file_size(path);
    return wave;
}
