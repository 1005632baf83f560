#pragma once

#include <string>
#include <string_view>

// Version files are 8-bit text in the Windows-1252 code page.
char32_t windows1252ToUnicode(unsigned char byte);

// The same text in UTF-8, every byte decoded, controls included.
std::string windows1252ToUtf8(std::string_view bytes);

// A version text for a terminal: decoded, then through the one cleaner
// (core/TerminalText.h), so a version cannot steer the terminal. Byte 0x9B
// decodes to U+203A; the bytes that decode to C1 controls show as '?'.
std::string terminalText(std::string_view bytes);
