#pragma once

#include <string>

#include "core/Failure.h"

// What a failure's reason says beside its kind when a setting cures it.
struct FixContext {
    std::string settingsFile;           // where the settings are written
    std::string remotePath;             // the server's file
    bool tlsRequired = false;           // Tls = required
    bool serverMentionsTls = false;     // the server's refusal speaks of TLS
    bool certificateNotTrusted = false; // no trusted authority vouches for the server
    bool caFileSet = false;             // CaFile names the authorities to trust
};

// The change to make, named as the settings file names it, or the limit to
// raise; empty for the failures no setting cures.
std::string whatToFix(Failure failure, const FixContext& context);
