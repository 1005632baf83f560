#pragma once

#include <filesystem>

#include "support/ChildProcess.h"

// `cmake --install` of the build tree into `prefix`, as a packager lays the
// program out. Every install rewrites the build folder's
// install_manifest.txt, so tests that install at once (ctest --parallel)
// take turns under a lock on the build folder; a turn that never comes
// ends in a failed install with its reason, after two minutes.
FinishedProcess installBuildTree(const std::filesystem::path& prefix);
