#pragma once

#include <string>

#include "core/Failure.h"

// What a failure's reason says beside its kind when a setting cures it.
struct FixContext {
    std::string settingsFile;             // where the settings are written
    std::string remotePath;               // the server's file
    bool tlsRequired = false;             // Tls = required or implicit
    bool tlsImplicit = false;             // Tls = implicit
    bool serverMentionsTls = false;       // the server's refusal speaks of TLS
    bool certificateNotTrusted = false;   // no trusted authority vouches for the server
    bool caFileSet = false;               // CaFile names the authorities to trust
    bool certificateNameMismatch = false; // the certificate is for another name than Host
    std::string certificateName;          // that name, where it is known and a bare host
    bool noGreeting = false;              // connected, and the server never said a word
    bool passiveRefused = false;          // the server refused EPSV and PASV
    bool plainTextOnTlsPort = false;      // TLS from the first byte met a plain FTP server
};

// The change to make, named as the settings file names it, or the limit to
// raise; empty for the failures no setting cures.
std::string whatToFix(Failure failure, const FixContext& context);
