// Version file reader: the whole-buffer and piecewise readers agree with each
// other and with a plain model of the format; version checks never crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "version/FirstFieldReader.h"
#include "version/Version.h"

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The format written out the obvious way, on the whole buffer at once.
std::optional<std::string> modelField(std::string_view bytes) {
    if (bytes.starts_with(byteOrderMark))
        bytes.remove_prefix(byteOrderMark.size());
    std::size_t start = 0;
    while (start < bytes.size() && isBlank(bytes[start]))
        ++start;
    if (start == bytes.size())
        return std::nullopt;
    if (bytes[start] == '"') {
        const std::string_view rest = bytes.substr(start + 1);
        return std::string(rest.substr(0, rest.find_first_of("\"\r\n")));
    }
    const std::string_view rest = bytes.substr(start);
    std::string field(rest.substr(0, rest.find_first_of(",\r\n")));
    while (!field.empty() && isBlank(field.back()))
        field.pop_back();
    return field;
}

bool startsQuoted(std::string_view bytes) {
    if (bytes.starts_with(byteOrderMark))
        bytes.remove_prefix(byteOrderMark.size());
    const std::size_t start = bytes.find_first_not_of(" \t");
    return start != std::string_view::npos && bytes[start] == '"';
}

// Feeds `bytes` cut at `cuts` (ascending offsets), with an empty piece now and
// then, and checks the reader's promises along the way.
std::optional<std::string> readInPieces(std::string_view bytes,
                                        const std::vector<std::size_t>& cuts) {
    FirstFieldReader reader;
    bool complete = false;
    std::string fieldWhenComplete;
    std::size_t from = 0;
    auto feedPiece = [&](std::string_view piece) {
        const bool now = reader.feed(piece);
        if (complete) {
            // Once complete, more bytes change nothing.
            check(now, "feed stays complete");
            check(reader.field() == fieldWhenComplete, "field fixed once complete");
        } else if (now) {
            complete = true;
            fieldWhenComplete = reader.field();
        }
    };
    for (std::size_t cut : cuts) {
        feedPiece(bytes.substr(from, cut - from));
        if (cut % 3 == 0)
            feedPiece({});
        from = cut;
    }
    feedPiece(bytes.substr(from));
    if (!reader.finish()) {
        check(!complete, "complete reader finishes with a field");
        return std::nullopt;
    }
    if (complete)
        check(reader.field() == fieldWhenComplete, "finish keeps a complete field");
    return reader.field();
}

void checkCompare(std::string_view a, std::string_view b) {
    const VersionOrder ab = compareVersionTexts(a, b);
    const VersionOrder ba = compareVersionTexts(b, a);
    check((ab == VersionOrder::less) == (ba == VersionOrder::greater), "compare antisymmetric");
    check((ab == VersionOrder::equal) == (ba == VersionOrder::equal), "equal is symmetric");
    check((ab == VersionOrder::equal) == (a == b), "equal means same bytes");
    const bool byteLess =
        std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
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
        const std::string separator(text.substr(text.size() - 2));
        (void)isKnownVersion(text, separator);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    VersionText whole = "\x01unchanged";
    const bool found = firstFieldOf(bytes, whole);
    const std::optional<std::string> model = modelField(bytes);
    check(found == model.has_value(), "found agrees with the model");
    if (!found)
        check(whole == "\x01unchanged", "field untouched when none found");
    else
        check(whole == *model, "field agrees with the model");

    if (found) {
        check(whole.size() <= bytes.size(), "field not longer than input");
        check(whole.find_first_of("\r\n") == std::string::npos, "field holds no line end");
        if (startsQuoted(bytes)) {
            check(whole.find('"') == std::string::npos, "quoted field holds no quote");
        } else {
            check(whole.find(',') == std::string::npos, "unquoted field holds no comma");
            check(whole.empty() || !isBlank(whole.back()), "unquoted field has no trailing blank");
        }
    }

    // Byte by byte.
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < size; ++i)
        cuts.push_back(i);
    check(readInPieces(bytes, cuts) == model, "byte-by-byte agrees");

    // Piece sizes taken from the input itself.
    cuts.clear();
    for (std::size_t at = 0; at < size;) {
        at += 1 + static_cast<unsigned char>(bytes[at]) % 7;
        if (at < size)
            cuts.push_back(at);
    }
    check(readInPieces(bytes, cuts) == model, "input-driven pieces agree");

    // Every one and two cut split around the start, where the mark and the
    // leading blanks are read.
    const std::size_t head = std::min<std::size_t>(size, 8);
    for (std::size_t i = 1; i < head; ++i) {
        check(readInPieces(bytes, {i}) == model, "one cut agrees");
        for (std::size_t j = i + 1; j < head; ++j)
            check(readInPieces(bytes, {i, j}) == model, "two cuts agree");
    }

    checkKnownVersion(bytes);
    if (found)
        checkKnownVersion(whole);

    const std::size_t half = size / 2;
    checkCompare(bytes.substr(0, half), bytes.substr(half));
    if (found)
        checkCompare(whole, bytes.substr(half));
    return 0;
}
