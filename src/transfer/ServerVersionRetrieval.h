#pragma once

#include <string_view>

#include "core/Status.h"
#include "transfer/TransferComponent.h"
#include "transfer/UpdateSourceSettings.h"

inline constexpr std::string_view serverVersionGet =
    "GET public_html/version.ver newestversion.ver";
inline constexpr std::string_view transferClose = "Close";

// Points the component at the update source and issues the GET. Fails before
// anything is sent when a setting is missing or refused.
Status fetchServerVersionFile(TransferComponent& Inet1, const UpdateSourceSettings& settings);

// Ends the FTP connection; succeeds only when the copy arrived whole.
Status closeTransfer(TransferComponent& Inet1);
