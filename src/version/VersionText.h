#pragma once

#include <string>

// A version number exactly as the version file holds it: raw bytes, never
// trimmed, folded or parsed into components.
using VersionText = std::string;
