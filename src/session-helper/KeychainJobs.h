#pragma once

#include <string>

#include <QString>

#include "session-helper/SessionAnswer.h"

// The entry `key` under the program's service, through QtKeychain. Each call
// runs its job to the end in a local event loop: the program bounds the wait.
SessionAnswer readEntry(const std::string& key);
SessionAnswer writeEntry(const std::string& key, const QString& password);
SessionAnswer deleteEntry(const std::string& key);
