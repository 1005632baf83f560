#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The one cleaner for text from outside the program (a server's reply, a
// value from a file, a folder's name, a library's or the session bus's words)
// on its way into a reason, a terminal line or a message box. Terminals act
// on C0 and C1 controls: ESC and CSI move the cursor, OSC sets the window
// title, so none may pass.

// The longest line terminalLine gives back, its cut marker included.
inline constexpr std::size_t terminalLineLimit = 4096;
inline constexpr std::string_view lineCutMarker = "... [cut]";

// `text` as one harmless line of UTF-8: every C0 control (ESC, BEL, CR, LF,
// TAB, ...), DEL and C1 control, both as a raw byte 0x80-0x9F and as UTF-8
// (C2 80 - C2 9F), becomes '?', as does any other byte that is not part of
// valid UTF-8. Valid characters stay. Beyond `maxBytes` the line is cut at a
// character's end and ends in lineCutMarker, all within `maxBytes`.
std::string terminalLine(std::string_view text, std::size_t maxBytes = terminalLineLimit);

// Where the terminal's character set is not UTF-8, a byte of a UTF-8
// character can be a C1 control to it (the second byte of "Û" is 0x9B, a
// CSI), so terminalLine gives such characters as '?' too. Asks the locale's
// LC_CTYPE, as the environment sets it, once per process that prints.
void followTheLocalesCharset();

// True when the text holds no C0 control nor DEL. Credentials go onto the
// FTP control connection, where CR LF would end the command.
bool isFreeOfControlBytes(std::string_view text);
