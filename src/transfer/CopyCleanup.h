#pragma once

#include <filesystem>
#include <string>

#include "core/Status.h"

// Files a check makes in the bot folder must not outlive the process, also
// when a signal or a lost display ends it in the middle of a transfer.

// Removes every registered file on SIGTERM, SIGHUP, SIGINT, SIGQUIT and
// SIGPIPE, then ends the process by the same signal; and on a plain exit()
// as well.
void removeCopiesOnSignalAndExit();

// Registers `file` for removal for as long as this object lives.
class CopyRemovalOnExit {
public:
    explicit CopyRemovalOnExit(const std::filesystem::path& file);
    ~CopyRemovalOnExit();
    CopyRemovalOnExit(const CopyRemovalOnExit&) = delete;
    CopyRemovalOnExit& operator=(const CopyRemovalOnExit&) = delete;

private:
    int slot_ = -1;
};

// The mkostemp template of the partial copy that is made beside `localFile`.
std::string partialCopyTemplate(const std::filesystem::path& localFile);

// Removes partial copies of `localFile` that an interrupted earlier run left
// behind; only names of the program's own pattern, only files.
Status removeLeftoverPartialCopies(const std::filesystem::path& localFile);
