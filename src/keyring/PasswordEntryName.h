#pragma once

#include <string>

#include "keyring/PasswordStore.h"

// The entry's name under the service: "nuvex@ftp.example.org:21". The host is
// folded to lower case, since DNS names are, and an IPv6 literal is bracketed.
std::string passwordEntryName(const PasswordAccount& account);
