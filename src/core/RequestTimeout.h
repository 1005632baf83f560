#pragma once

#include <chrono>

// How long one request to another party (the FTP server, the secret store,
// another check holding the folder) may take before it is given up.
inline constexpr std::chrono::seconds requestTimeout{60};
