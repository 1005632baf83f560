#pragma once

#include <string>
#include <string_view>

#include "core/Status.h"
#include "settings/UpdateSourceSettings.h"
#include "transfer/TransferComponent.h"

// The server's version file, relative to the account's login folder, and the
// local copy it becomes in the working directory.
inline constexpr std::string_view remoteVersionFile = "public_html/version.ver";
inline constexpr const char* newestVersionFile = "newestversion.ver";

// Written out whole, as the component is given it, and held to the two names.
inline constexpr std::string_view serverVersionGet =
    "GET public_html/version.ver newestversion.ver";
static_assert(serverVersionGet.substr(4, remoteVersionFile.size()) == remoteVersionFile);
static_assert(serverVersionGet.substr(5 + remoteVersionFile.size()) ==
              std::string_view(newestVersionFile));
inline constexpr std::string_view transferClose = "Close";

// Points the component at the update source and issues the GET, to the bot
// folder's newestversion.ver or, given `memoryCopy`, into it at Close, with
// no file at all. Fails before anything is sent when a setting is missing or
// refused.
Status fetchServerVersionFile(TransferComponent& Inet1, const UpdateSourceSettings& settings,
                              std::string* memoryCopy = nullptr);

// Ends the FTP connection; succeeds only when the copy arrived whole.
Status closeTransfer(TransferComponent& Inet1);
