#include "transfer/WhatToFix.h"

std::string whatToFix(Failure failure, const FixContext& context) {
    const std::string& file = context.settingsFile;
    switch (failure) {
    case Failure::loginRefused:
        if (!context.tlsRequired && context.serverMentionsTls)
            return "the server wants TLS: set Tls = required in " + file;
        return "check UserName and Password in " + file + " (or the stored password)";
    case Failure::serverClosed:
        if (!context.tlsRequired && context.serverMentionsTls)
            return "the server wants TLS: set Tls = required in " + file;
        return {};
    case Failure::remoteFileMissing:
        return "the account's login folder must hold " + context.remotePath;
    case Failure::timedOut:
        // A server that speaks TLS from the first byte waits for the client's
        // hello, while a client of plain or explicit FTPS waits for its 220.
        if (context.noGreeting && !context.tlsImplicit)
            return "the server sent no greeting: if it expects TLS from the first byte (implicit "
                   "FTPS, usually on port 990), set Tls = implicit in " +
                   file;
        return {};
    case Failure::serverError:
        if (context.passiveRefused)
            return "the server refuses passive mode: set Mode = active in " + file;
        return {};
    case Failure::tlsUnavailable:
        return "if the server expects TLS from the first byte instead (implicit FTPS, usually on "
               "port 990), set Tls = implicit in " +
               file;
    case Failure::tlsFailed:
        if (context.plainTextOnTlsPort)
            return "the server does not start with TLS on this port: if it greets in plain text, "
                   "set Tls = required in " +
                   file;
        if (context.certificateNameMismatch && !context.certificateName.empty())
            return "the server's certificate is for " + context.certificateName +
                   ": set Host = " + context.certificateName + " in " + file;
        if (context.certificateNameMismatch)
            return "set Host in " + file + " to the name on the server's certificate";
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
