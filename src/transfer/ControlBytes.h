#pragma once

#include <string_view>

// True when the text holds no control byte (below 0x20, or 0x7F). Credentials
// go onto the FTP control connection, where CR LF would end the command.
bool isFreeOfControlBytes(std::string_view text);
