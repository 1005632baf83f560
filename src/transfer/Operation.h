#pragma once

#include <optional>
#include <string>
#include <string_view>

// An operation text the transfer component accepts: "GET <remote> <local>"
// with single spaces, or "Close".
struct Operation {
    enum class Kind { get, close };
    Kind kind;
    std::string remotePath;
    std::string localFile;
};

std::optional<Operation> parseOperation(std::string_view text);

// Whether `word` can stand as a path in an operation text: one word of
// printable ASCII, with no quote.
bool isOperationWord(std::string_view word);
