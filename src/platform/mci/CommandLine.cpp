/*
 * Reads and writes the words of a command string. tokenize() splits a command into words, lowers
 * each and records where each ends, unescaping quoted words through unescaped(). restOfLine()
 * takes the raw text after an offset instead, for names that may hold blanks or quotes.
 * quotedWord() and escapedField() share one escaper, whose output unescaped() reads back, and
 * parseNumber() reads plain decimals.
 */
#include "platform/mci/CommandLine.h"

#include "platform/mci/Mci.h"

#include <cstdint>

namespace mci {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A backslash is always doubled, and a quote gets a backslash only when quote is set, so
// escapedField() leaves quotes alone. Other control bytes and 0x7f become \xHH in lower-case hex:
// byte 0x1b gives \x1b.
void appendEscaped(std::string& out, std::string_view text, bool quote) {
    static const char Hex[] = "0123456789abcdef";
    for (const char c : text) {
        const auto byte = (unsigned char)c;
        if (c == '\\' || (quote && c == '"')) {
            out += '\\';
            out += c;
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += Hex[byte >> 4];
            out += Hex[byte & 0xf];
        } else {
            out += c;
        }
    }
}

} // namespace

std::string quotedWord(std::string_view text) {
    std::string out = "\"";
    appendEscaped(out, text, true);
    out += '"';
    return out;
}

std::string escapedField(std::string_view text) {
    std::string out;
    appendEscaped(out, text, false);
    return out;
}

// A backslash before any character not handled below is kept as it is, and that character is read
// on the next pass. \x needs two hex digits after it, so \x4 stays as written.
std::string unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        // A backslash that ends the text has nothing to escape and is kept.
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
        } else if (next == '\\' || next == '"') {
            out += next;
            ++i;
        } else if (next == 't' || next == 'n' || next == 'r') {
            out += next == 't' ? '\t' : next == 'n' ? '\n' : '\r';
            ++i;
        } else if (next == 'x' && i + 3 < text.size() && hexDigit(text[i + 2]) >= 0 &&
                   hexDigit(text[i + 3]) >= 0) {
            // For example "\x41" gives 4 * 16 + 1 = 65, and i moves past the x and both digits.
            out += char(hexDigit(text[i + 2]) * 16 + hexDigit(text[i + 3]));
            i += 3;
        } else {
            out += c;
        }
    }
    return out;
}

std::string toLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return lower;
}

// The end of a quoted word lies just past its closing quote. Callers use that offset to take the
// raw text after a word. Reaching maxTokens returns before anything later is read, so an unpaired
// quote further on is no error.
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
            // A backslash keeps the character after it inside the word.
            size_t close = i + 1;
            while (close < command.size() && command[close] != '"')
                close += command[close] == '\\' ? 2 : 1;
            if (close >= command.size())
                return NoClosingQuote;
            token.text = unescaped(command.substr(i + 1, close - i - 1));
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
    // An offset past the end gives empty text rather than throwing.
    std::string_view text = command.substr(std::min(offset, command.size()));
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '"') {
        // rfind keeps inner quotes: "a "b" c" gives a "b" c. A close of 0 means the only quote is
        // the opening one.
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
    // At most 18 digits keeps any value below the int64 maximum of about 9.22e18, so no overflow
    // check is needed. Every 19-digit number is refused.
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
