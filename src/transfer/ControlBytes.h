#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// True when the text holds no control byte (below 0x20, or 0x7F). Credentials
// go onto the FTP control connection, where CR LF would end the command.
bool isFreeOfControlBytes(std::string_view text);

// The text safe to put on one line of a terminal: every control byte becomes
// '?', and beyond `maxBytes` it is cut, never inside a UTF-8 sequence, and
// ends in "...".
std::string printableExcerpt(std::string_view text, std::size_t maxBytes);
