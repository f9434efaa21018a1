#include "platform/mci/CommandLine.h"

#include "platform/mci/Mci.h"

#include <cstdint>

namespace mci {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

std::string toLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return lower;
}

int tokenize(std::string_view command, std::vector<Token>& tokens, size_t maxTokens) {
    tokens.clear();
    // Enough for every command the program sends, so the list is allocated once.
    tokens.reserve(12);
    size_t i = 0;
    while (true) {
        while (i < command.size() && isBlank(command[i]))
            ++i;
        if (i == command.size() || tokens.size() == maxTokens)
            return NoError;
        Token token;
        if (command[i] == '"') {
            const size_t close = command.find('"', i + 1);
            if (close == std::string_view::npos)
                return NoClosingQuote;
            token.text = std::string(command.substr(i + 1, close - i - 1));
            i = close + 1;
        } else {
            const size_t start = i;
            while (i < command.size() && !isBlank(command[i]))
                ++i;
            token.text = std::string(command.substr(start, i - start));
        }
        token.lower = toLower(token.text);
        token.end = i;
        tokens.push_back(std::move(token));
    }
}

int restOfLine(std::string_view command, size_t offset, std::string& rest) {
    std::string_view text = command.substr(std::min(offset, command.size()));
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '"') {
        const size_t close = text.rfind('"');
        if (close == 0)
            return NoClosingQuote;
        if (close + 1 != text.size())
            return UnrecognizedKeyword;
        text = text.substr(1, close - 1);
    }
    rest = std::string(text);
    return NoError;
}

bool parseNumber(std::string_view text, int64_t& value) {
    if (text.empty() || text.size() > 18)
        return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    value = v;
    return true;
}

} // namespace mci
