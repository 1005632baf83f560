/*
 * Chooses the advice by the failure's kind first and the context's flags second; an empty string
 * means there is none to give.
 */
#include "core/WhatToFix.h"

std::string whatToFix(Failure failure, const FixContext& context) {
    const std::string& file = context.settingsFile;
    switch (failure) {
    case Failure::loginRefused:
        // With Tls = required already set, a mention of TLS falls through to the password advice.
        if (!context.tlsRequired && context.serverMentionsTls)
            return "the server wants TLS: set Tls = required in " + file;
        return "check UserName and Password in " + file + " (or the stored password)";
    case Failure::remoteFileMissing:
        return "the account's login folder must hold " + context.remotePath;
    case Failure::tlsFailed:
        // A TLS failure that is not about trust gets no advice about CaFile.
        if (!context.certificateNotTrusted)
            return {};
        if (context.caFileSet)
            return "CaFile in " + file + " does not vouch for the server's certificate";
        return "no trusted authority vouches for the server's certificate: set CaFile in " + file +
               " to that certificate or to its authority's";
    case Failure::systemLimit: return "raise the limit on memory (ulimit -v)";
    default: return {};
    }
}
