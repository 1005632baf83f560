#include "version/Version.h"

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view blanks = " \t";

} // namespace

std::optional<FirstField> findFirstField(std::string_view bytes) {
    if (bytes.starts_with(byteOrderMark))
        bytes.remove_prefix(byteOrderMark.size());
    const std::size_t start = bytes.find_first_not_of(blanks);
    if (start == std::string_view::npos)
        return std::nullopt;

    if (bytes[start] == '"') {
        // Whatever follows the closing quote on its line is not part of the
        // field; a quote never closed gives the rest of its line.
        const std::string_view rest = bytes.substr(start + 1);
        const std::size_t end = rest.find_first_of("\"\r\n");
        return FirstField{VersionText(rest.substr(0, end)), end != std::string_view::npos};
    }
    const std::string_view rest = bytes.substr(start);
    const std::size_t end = rest.find_first_of(",\r\n");
    std::string_view field = rest.substr(0, end);
    field.remove_suffix(field.size() - (field.find_last_not_of(blanks) + 1));
    return FirstField{VersionText(field), end != std::string_view::npos};
}
