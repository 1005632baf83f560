#pragma once

#include <string>
#include <string_view>

// Version files are 8-bit text in the Windows-1252 code page.
char32_t windows1252ToUnicode(unsigned char byte);

// The same text in UTF-8, every byte decoded, controls included.
std::string windows1252ToUtf8(std::string_view bytes);

// A version text for a terminal: decoded, with control characters shown as
// '?' so a version cannot steer the terminal.
std::string terminalText(std::string_view bytes);
