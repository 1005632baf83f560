/*
 * Decides whether a version text is a number other than zero. The text is first rewritten with '.'
 * as its decimal separator, then converted by from_chars, which ignores the locale; a text that
 * fails either step counts as unknown. The overload without a separator takes it from the current
 * C locale.
 */
#include <charconv>
#include <clocale>
#include <string>
#include <system_error>

#include "version/Version.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Rewrites a plain decimal number into the locale-free form from_chars reads:
// [sign] digits [. digits] [e [sign] digits]. Anything else yields nothing.
bool toPortableNumber(std::string_view text, std::string_view separator, std::string& out) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    const std::string_view number = text.substr(begin, end - begin);

    std::size_t i = 0;
    // Gives '\0' past the end, so the tests below need no bounds check of their own.
    auto peek = [&] { return i < number.size() ? number[i] : '\0'; };
    auto takeDigits = [&] {
        const std::size_t start = i;
        while (i < number.size() && isDigit(number[i]))
            out += number[i++];
        return i - start;
    };

    out.clear();
    if (peek() == '+' || peek() == '-') {
        // from_chars accepts a leading minus but no plus, so a plus is skipped without being
        // copied.
        if (peek() == '-')
            out += '-';
        ++i;
    }
    // Digits on both sides of the separator count together: "5." and ".5" pass, a lone "." does
    // not.
    std::size_t mantissaDigits = takeDigits();
    const std::string_view rest = number.substr(i);
    // A point is always a decimal separator: version files are written with one.
    std::size_t separatorLength = 0;
    if (rest.starts_with('.'))
        separatorLength = 1;
    else if (!separator.empty() && rest.starts_with(separator))
        separatorLength = separator.size();
    // With the separator ",", "6,7" comes out as "6.7". The length is added as a whole because a
    // locale's separator may take several bytes.
    if (separatorLength > 0) {
        i += separatorLength;
        out += '.';
        mantissaDigits += takeDigits();
    }
    if (mantissaDigits == 0)
        return false;
    if (peek() == 'e' || peek() == 'E') {
        out += 'e';
        ++i;
        if (peek() == '+' || peek() == '-')
            out += number[i++];
        if (takeDigits() == 0)
            return false;
    }
    // Text left over makes the whole a non-number: "6.7.1" stops at its second point, with i at 3
    // of 5.
    return i == number.size();
}

} // namespace

bool isKnownVersion(std::string_view text, std::string_view localeDecimalSeparator) {
    std::string portable;
    if (!toPortableNumber(text, localeDecimalSeparator, portable))
        return false;
    double value = 0.0;
    const char* last = portable.data() + portable.size();
    const auto [end, error] = std::from_chars(portable.data(), last, value);
    if (error != std::errc{} || end != last)
        return false; // out of the range of a double, like 1e999
    // "0", "-0.0" and "0e5" are well-formed numbers but still not known versions.
    return value != 0.0;
}

bool isKnownVersion(std::string_view text) {
    const std::lconv* conventions = std::localeconv();
    const char* separator =
        conventions && conventions->decimal_point ? conventions->decimal_point : ".";
    return isKnownVersion(text, separator);
}
