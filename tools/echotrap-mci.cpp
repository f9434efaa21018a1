// Talks to the waveaudio device by hand: one command per line on standard input,
// one line "<code>\t<reply>" per command on standard output. ".sleep N" waits N ms.
#include "platform/mci/Mci.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        if (line.rfind(".sleep", 0) == 0) {
            const long ms = std::strtol(line.c_str() + 6, nullptr, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(ms > 0 ? ms : 0));
            continue;
        }
        char reply[1024];
        const int code = mci::mciSendString(line, reply, sizeof reply);
        std::cout << code << '\t' << reply << std::endl;
    }
    mci::mciSendString("close all", nullptr, 0);
    return 0;
}
