#pragma once

#include <string>

#include <QString>

#include "core/Status.h"
#include "session-helper/Deadline.h"

// The entry `key` under the program's service, through QtKeychain. Each call
// runs its job in a local event loop until it finishes or `deadline` passes;
// then the answer is the deadline's late().
Status readEntry(const std::string& key, const Deadline& deadline, std::string& password);
Status writeEntry(const std::string& key, const QString& password, const Deadline& deadline);
Status deleteEntry(const std::string& key, const Deadline& deadline);
