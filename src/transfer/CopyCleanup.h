#pragma once

#include <filesystem>
#include <string>

#include "core/Status.h"

// Files a check makes in the bot folder must not outlive the process, also
// when a signal or a lost display ends it in the middle of a transfer.

// Removes every registered file; safe in a signal handler. The process's
// setup calls it on a terminating signal and at exit.
void removeRegisteredCopies();

// Registers `file` for removal for as long as this object lives. The slots
// are few and fixed, as a signal handler can only read what was set up before
// it ran: when they are full, or the path does not fit one, nothing is
// registered and `registered()` says so, so that the caller makes no file it
// could leave behind.
class CopyRemovalOnExit {
public:
    explicit CopyRemovalOnExit(const std::filesystem::path& file);
    ~CopyRemovalOnExit();
    CopyRemovalOnExit(const CopyRemovalOnExit&) = delete;
    CopyRemovalOnExit& operator=(const CopyRemovalOnExit&) = delete;

    bool registered() const { return slot_ >= 0; }

private:
    int slot_ = -1;
};

// The mkostemp template of the partial copy that is made beside `localFile`.
std::string partialCopyTemplate(const std::filesystem::path& localFile);

// Removes partial copies of `localFile` that an interrupted earlier run left
// behind; only names of the program's own pattern, only files.
Status removeLeftoverPartialCopies(const std::filesystem::path& localFile);
