#pragma once

#include <optional>
#include <string>
#include <string_view>

// Bytes written as %XX (either case of hex digit), as bus addresses and the
// announcement record carry them. Nothing when a % is not followed by two hex
// digits.
std::optional<std::string> percentDecoded(std::string_view text);
