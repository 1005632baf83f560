#pragma once

#include <filesystem>

#include "core/Status.h"

// Where a check that shows no window downloads the server's file: a file of
// its own outside the bot folder, so that it needs no lock on the folder and
// never touches the window's newestversion.ver there. It goes in
// $XDG_RUNTIME_DIR (the user's own), else $TMPDIR, else /tmp, under a fresh
// name (nuvex-updater-copy.XXXXXX), made empty and readable by the user alone.
Status makePrivateCopy(std::filesystem::path& file);
