#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mci {

struct Token {
    std::string text;  // as written, quotes stripped
    std::string lower; // for comparing keywords and aliases
    size_t end = 0;    // offset just past the token in the command
};

// Splits a command at blanks; a double-quoted word may contain blanks.
// Stops after `maxTokens` words. Returns 0 or NoClosingQuote.
int tokenize(std::string_view command, std::vector<Token>& tokens, size_t maxTokens = SIZE_MAX);

// The command from `offset` on without surrounding blanks. Text in double quotes
// is taken as it is between the first and the last quote, blanks and quotes
// included. Returns 0 or NoClosingQuote / UnrecognizedKeyword (text after the
// closing quote).
int restOfLine(std::string_view command, size_t offset, std::string& rest);

std::string toLower(std::string_view text);

// A plain decimal number without sign; false for anything else or overflow.
bool parseNumber(std::string_view text, int64_t& value);

} // namespace mci
