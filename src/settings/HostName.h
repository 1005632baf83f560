#pragma once

#include <string_view>

// A bare DNS name or IP literal: no scheme, port, path, user or blanks, so a
// host setting cannot change what the URL asks for.
bool isBareHost(std::string_view host);
