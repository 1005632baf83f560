/*
 * Turns an operation text into its kind and paths by exact matching, case included, so any
 * deviation yields no operation.
 */
#include "transfer/Operation.h"

bool isOperationWord(std::string_view word) {
    if (word.empty())
        return false;
    for (char c : word) {
        const auto byte = static_cast<unsigned char>(c);
        // Refuses the space, control bytes, DEL and everything beyond ASCII.
        if (byte <= 0x20 || byte >= 0x7F || c == '"')
            return false;
    }
    return true;
}

std::optional<Operation> parseOperation(std::string_view text) {
    if (text == "Close")
        return Operation{Operation::Kind::close, {}, {}};

    constexpr std::string_view getWord = "GET ";
    if (!text.starts_with(getWord))
        return std::nullopt;
    text.remove_prefix(getWord.size());
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    const std::string_view remote = text.substr(0, space);
    // Only the first space splits: "GET a b c" leaves "b c" as the local word, which its space
    // then rules out.
    const std::string_view local = text.substr(space + 1);
    if (!isOperationWord(remote) || !isOperationWord(local) || remote.starts_with('/'))
        return std::nullopt;
    return Operation{Operation::Kind::get, std::string(remote), std::string(local)};
}
