#pragma once

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/modWave.h"

// Stands in for the device: answers each command from a script and remembers
// what was sent, with the capacity of its reply area.
class ScriptedDevice {
public:
    struct Answer {
        int code = 0;
        std::optional<std::string> reply; // nothing: the reply area is left untouched
    };
    struct Sent {
        std::string command;
        int capacity;
        bool operator==(const Sent&) const = default;
    };

    ScriptedDevice() {
        modWave::setMciSender([this](std::string_view command, char* area, int capacity) {
            return answer(std::string(command), area, capacity);
        });
    }
    ~ScriptedDevice() { modWave::setMciSender({}); }
    ScriptedDevice(const ScriptedDevice&) = delete;
    ScriptedDevice& operator=(const ScriptedDevice&) = delete;

    // Answers for one command, used in order; the last one keeps answering.
    void script(const std::string& command, std::deque<Answer> answers) {
        m_answers[command] = std::move(answers);
    }
    Answer otherwise; // for every command without a script

    std::vector<Sent> sent;
    std::vector<std::string> commands() const {
        std::vector<std::string> result;
        for (const Sent& s : sent)
            result.push_back(s.command);
        return result;
    }

private:
    int answer(const std::string& command, char* area, int capacity) {
        sent.push_back({command, area == nullptr ? 0 : capacity});
        Answer a = otherwise;
        if (auto it = m_answers.find(command); it != m_answers.end() && !it->second.empty()) {
            a = it->second.front();
            if (it->second.size() > 1)
                it->second.pop_front();
        }
        if (a.reply && area != nullptr && capacity > 0) {
            const size_t n = std::min(a.reply->size(), static_cast<size_t>(capacity - 1));
            a.reply->copy(area, n);
            area[n] = '\0';
        }
        return a.code;
    }

    std::map<std::string, std::deque<Answer>> m_answers;
};
