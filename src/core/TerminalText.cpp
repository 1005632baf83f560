#include "core/TerminalText.h"

#include <atomic>
#include <cstring>
#include <langinfo.h>
#include <locale.h>

namespace {

std::atomic<bool> terminalTakesUtf8{true};

bool isC0OrDelete(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F;
}

bool inRange(unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
}

// The length of the valid UTF-8 sequence that starts `text`, or 0 when none
// does (stray continuation bytes, overlong forms, surrogates, past U+10FFFF).
std::size_t utf8SequenceLength(std::string_view text) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = at(0);
    std::size_t length = 0;
    unsigned char secondLow = 0x80, secondHigh = 0xBF;
    if (inRange(lead, 0xC2, 0xDF)) {
        length = 2;
    } else if (inRange(lead, 0xE0, 0xEF)) {
        length = 3;
        if (lead == 0xE0)
            secondLow = 0xA0;
        else if (lead == 0xED)
            secondHigh = 0x9F;
    } else if (inRange(lead, 0xF0, 0xF4)) {
        length = 4;
        if (lead == 0xF0)
            secondLow = 0x90;
        else if (lead == 0xF4)
            secondHigh = 0x8F;
    }
    if (length == 0 || text.size() < length || !inRange(at(1), secondLow, secondHigh))
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!inRange(at(i), 0x80, 0xBF))
            return 0;
    }
    return length;
}

// How many bytes of `text` the next piece of the line takes, and whether it
// is shown as it is or as '?'.
std::size_t nextPiece(std::string_view text, bool& kept) {
    const auto first = static_cast<unsigned char>(text.front());
    if (first < 0x80) {
        kept = !isC0OrDelete(first);
        return 1;
    }
    const std::size_t length = utf8SequenceLength(text);
    if (length == 0 || !terminalTakesUtf8) {
        kept = false;
        return length == 0 ? 1 : length;
    }
    // U+0080..U+009F, the C1 controls in UTF-8.
    kept = !(first == 0xC2 && static_cast<unsigned char>(text[1]) <= 0x9F);
    return length;
}

} // namespace

void followTheLocalesCharset() {
    const locale_t fromEnvironment = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (fromEnvironment == static_cast<locale_t>(nullptr))
        return; // an unknown locale: the C library falls back to C, but text stays as it is
    const char* codeset = ::nl_langinfo_l(CODESET, fromEnvironment);
    terminalTakesUtf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
    ::freelocale(fromEnvironment);
}

std::string terminalLine(std::string_view text, std::size_t maxBytes) {
    const std::size_t budget =
        maxBytes > lineCutMarker.size() ? maxBytes - lineCutMarker.size() : 0;
    std::string line;
    std::size_t fitsWithMarker = 0;
    while (!text.empty()) {
        bool kept = false;
        const std::size_t length = nextPiece(text, kept);
        const std::string_view piece = kept ? text.substr(0, length) : std::string_view("?");
        if (line.size() + piece.size() > maxBytes) {
            line.resize(fitsWithMarker);
            line += lineCutMarker.substr(0, maxBytes - fitsWithMarker);
            return line;
        }
        line += piece;
        if (line.size() <= budget)
            fitsWithMarker = line.size();
        text.remove_prefix(length);
    }
    return line;
}

bool isFreeOfControlBytes(std::string_view text) {
    for (char c : text) {
        if (isC0OrDelete(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}
