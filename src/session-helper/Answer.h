#pragma once

#include <string_view>

#include "core/Status.h"

// Writes the helper's one answer on standard output (see SessionProtocol.h):
// "ok\n" and `payload`, or the failure's kind and reason. Each run says it
// once, from whichever thread gets there first.
void tellProgram(const Status& status, std::string_view payload = {});
