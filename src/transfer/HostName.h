#pragma once

#include <string_view>

// A bare DNS name or IP literal: no scheme, port, path, user or blanks, so a
// host setting cannot change what the URL asks for.
bool isBareHost(std::string_view host);

// True when the text holds no control byte (below 0x20, or 0x7F). Credentials
// go onto the FTP control connection, where CR LF would end the command.
bool isFreeOfControlBytes(std::string_view text);
