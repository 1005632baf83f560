/*
 * Turns Windows-1252 bytes into Unicode one byte at a time and re-encodes them as UTF-8; for a
 * terminal, the result then goes through terminalLine. Every byte value has a decoding, so no
 * input is rejected, and empty input gives empty text.
 */
#include "version/Windows1252.h"

#include <array>

#include "core/TerminalText.h"

namespace {

// 0x80..0x9F differ from Latin-1; the five unassigned bytes map to the C1
// controls of the same value, as Windows itself does.
constexpr std::array<char16_t, 32> highControls{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Covers codes up to U+FFFF, enough here because the highest code the table yields is U+2122. Byte
// 0x80, for example, becomes U+20AC and is written as E2 82 AC.
void appendUtf8(std::string& text, char32_t code) {
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        text += static_cast<char>(0xE0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

char32_t windows1252ToUnicode(unsigned char byte) {
    return byte >= 0x80 && byte <= 0x9F ? highControls[byte - 0x80] : char32_t(byte);
}

std::string windows1252ToUtf8(std::string_view bytes) {
    std::string text;
    // Only a lower bound: bytes from 0x80 up grow to two or three.
    text.reserve(bytes.size());
    for (char c : bytes)
        appendUtf8(text, windows1252ToUnicode(static_cast<unsigned char>(c)));
    return text;
}

std::string terminalText(std::string_view bytes) {
    return terminalLine(windows1252ToUtf8(bytes));
}
