// Version file reader: properties of the first field that hold for any bytes;
// version checks never crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "version/Version.h"

namespace {

// Each fuzz input is cut at its midpoint, and the pieces go to the first-field reader, the
// known-version test and the version comparison. Their answers are held against rules worked out
// here from the raw bytes, and a broken rule aborts the run through check. A field that is found
// is then fed on as text to the other two, so they see extracted fields as well as raw input.
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Drops one leading mark only; a second one stays and counts as content.
std::string_view withoutMark(std::string_view bytes) {
    if (bytes.starts_with(byteOrderMark))
        bytes.remove_prefix(byteOrderMark.size());
    return bytes;
}

// Two missing fields are equal, and the first comparison keeps a and b from being dereferenced
// unless both hold a value.
bool sameField(const std::optional<FirstField>& a, const std::optional<FirstField>& b) {
    return a.has_value() == b.has_value() && (!a || (a->text == b->text && a->closed == b->closed));
}

void checkFirstField(std::string_view bytes, std::string_view tail) {
    const std::optional<FirstField> field = findFirstField(bytes);
    const std::string_view content = withoutMark(bytes);
    // Line ends are not blanks here, so a lone "\n" gives start 0 and must yield a field, with
    // empty text.
    const std::size_t start = content.find_first_not_of(" \t");
    check(field.has_value() == (start != std::string_view::npos),
          "a field exactly when a non-blank byte follows the mark");
    if (!field)
        return;

    const std::string& text = field->text;
    check(content.find(text) != std::string_view::npos, "the field is a piece of the input");
    check(text.find_first_of("\r\n") == std::string::npos, "the field holds no line end");
    // start is a valid index here: the check above has tied a present field to a non-blank byte.
    const bool quoted = content[start] == '"';
    if (quoted) {
        check(text.find('"') == std::string::npos, "a quoted field holds no quote");
    } else {
        check(text.find(',') == std::string::npos, "an unquoted field holds no comma");
        check(text.empty() || (!isBlank(text.front()) && !isBlank(text.back())),
              "an unquoted field has no outer blanks");
    }

    std::string longer(bytes);
    if (field->closed) {
        // What follows a closed field cannot change it, so a read may stop there.
        longer += tail;
        check(sameField(findFirstField(longer), field),
              "bytes after a closed field change nothing");
    } else {
        // An open field ran to the end of the input: its terminator closes it as it is.
        longer += quoted ? "\"" : "\r\n";
        // For example, an open field from "6.7 without its end quote gets that quote and must come
        // back closed, still reading 6.7.
        const std::optional<FirstField> closed = findFirstField(longer);
        check(closed && closed->closed && closed->text == text,
              "the terminator closes an open field");
    }
}

void checkCompare(std::string_view a, std::string_view b) {
    const VersionOrder ab = compareVersionTexts(a, b);
    const VersionOrder ba = compareVersionTexts(b, a);
    check((ab == VersionOrder::less) == (ba == VersionOrder::greater), "compare antisymmetric");
    check((ab == VersionOrder::equal) == (ba == VersionOrder::equal), "equal is symmetric");
    // Equality is by bytes, not by number: "6.7" and "6.70" must differ, and "10" must sort before
    // "9".
    check((ab == VersionOrder::equal) == (a == b), "equal means same bytes");
    const bool byteLess =
        std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            // Where char is signed, byte 0x80 would be -128 and sort before "A"; the cast makes it
            // 128.
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
    check((ab == VersionOrder::less) == byteLess, "compare orders unsigned bytes");
    check(compareVersionTexts(a, a) == VersionOrder::equal, "compare reflexive");
}

void checkKnownVersion(std::string_view text) {
    const bool point = isKnownVersion(text, ".");
    const bool comma = isKnownVersion(text, ",");
    (void)isKnownVersion(text, "");
    (void)isKnownVersion(text);
    // The test runs one way: a text of these bytes may still be refused.
    if (point) {
        // Only a number and surrounding blanks can be a known version.
        check(text.find_first_not_of("0123456789+-.eE \t") == std::string_view::npos,
              "known version is a number");
    }
    if (comma)
        check(text.find_first_not_of("0123456789+-.,eE \t") == std::string_view::npos,
              "known version is a number (comma)");
    // A separator longer than one byte, as some locales have.
    if (text.size() >= 2) {
        // For "6.70" the separator is "70", so it overlaps the text under test; only a crash would
        // count.
        const std::string separator(text.substr(text.size() - 2));
        (void)isKnownVersion(text, separator);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // A one-byte input gives half 0: an empty first piece and the whole input as the second.
    const std::size_t half = size / 2;

    checkFirstField(bytes, bytes.substr(half));
    // Cut anywhere, as a capped read cuts a file.
    checkFirstField(bytes.substr(0, half), bytes.substr(half));

    const std::optional<FirstField> field = findFirstField(bytes);
    checkKnownVersion(bytes);
    if (field)
        checkKnownVersion(field->text);

    checkCompare(bytes.substr(0, half), bytes.substr(half));
    if (field)
        checkCompare(field->text, bytes.substr(half));
    return 0;
}
