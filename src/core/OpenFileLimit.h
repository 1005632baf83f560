#pragma once

#include <string>

// For a descriptor that could not be made with `error` (an errno): when that
// is EMFILE or ENFILE, which open-file limit is reached and how to raise it;
// otherwise "".
std::string openFileLimitText(int error);
