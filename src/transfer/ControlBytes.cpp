/*
 * Tests text for ASCII control bytes and masks them for display, working on bytes and decoding no
 * characters.
 */
#include "transfer/ControlBytes.h"

namespace {

bool isControlByte(char c) {
    // Where char is signed, bytes from 0x80 up would otherwise be negative and count as control
    // bytes.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

bool isUtf8Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

bool isFreeOfControlBytes(std::string_view text) {
    for (char c : text) {
        if (isControlByte(c))
            return false;
    }
    return true;
}

std::string printableExcerpt(std::string_view text, std::size_t maxBytes) {
    bool cut = false;
    if (text.size() > maxBytes) {
        std::size_t end = maxBytes;
        // text[end] is the first byte dropped; while it continues a sequence, the cut moves back:
        // "aé" limited to 2 bytes becomes "a...".
        while (end > 0 && isUtf8Continuation(text[end]))
            --end;
        text = text.substr(0, end);
        cut = true;
    }
    std::string out(text);
    for (char& c : out) {
        if (isControlByte(c))
            c = '?';
    }
    if (cut)
        out += "...";
    return out;
}
