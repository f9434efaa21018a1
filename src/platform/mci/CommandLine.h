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

// Splits a command at blanks; a double-quoted word may contain blanks and the
// escapes \" \\ \t \n \r and \xHH (a backslash before anything else is kept).
// Stops after `maxTokens` words. Returns 0 or NoClosingQuote.
int tokenize(std::string_view command, std::vector<Token>& tokens, size_t maxTokens = SIZE_MAX);

// The command from `offset` on without surrounding blanks. Text in double quotes
// is taken as it is between the first and the last quote, blanks and quotes
// included. Returns 0 or NoClosingQuote / UnrecognizedKeyword (text after the
// closing quote).
int restOfLine(std::string_view command, size_t offset, std::string& rest);

std::string toLower(std::string_view text);

// `text` as one double-quoted word that tokenize() reads back exactly, whatever
// it holds: quotes, backslashes, control characters.
std::string quotedWord(std::string_view text);

// `text` with backslashes and control characters escaped as quotedWord() does,
// so that it holds neither a tab nor a line feed; quotes stay as they are.
std::string escapedField(std::string_view text);
// Undoes escapedField() and the escapes of a quoted word.
std::string unescaped(std::string_view text);

// A plain decimal number without sign; false for anything else or overflow.
bool parseNumber(std::string_view text, int64_t& value);

} // namespace mci
