#include "transfer/SessionOutcome.h"

#include <cctype>

#include "settings/HostName.h"
#include "settings/SettingsFile.h"
#include "transfer/WhatToFix.h"

namespace {

// Failures that are about the file, not the connection, name it.
bool concernsTheFile(Failure failure) {
    return failure == Failure::remoteFileMissing || failure == Failure::tooLarge ||
           failure == Failure::incompleteData;
}

} // namespace

bool mentionsTls(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* word : {"tls", "ssl", "encrypt", "cleartext", "clear text"}) {
        if (lower.find(word) != std::string::npos)
            return true;
    }
    return false;
}

Status statusOf(const SessionOutcome& outcome, const FtpDownloadRequest& request) {
    if (outcome.failure == Failure::none)
        return Status::ok();
    if (!outcome.ownReason.empty())
        return Status::failed(outcome.failure, outcome.ownReason);
    std::string reason(describe(outcome.failure));
    if (concernsTheFile(outcome.failure))
        reason += ": " + request.remotePath;
    reason += " at " + request.host;
    if (outcome.viaProxy && request.proxy)
        reason += " via proxy " + request.proxy->name + " from " + request.proxy->variable;
    std::string detail = outcome.detail;
    if (!outcome.serverReply.empty())
        detail +=
            (detail.empty() ? "" : "; ") + ("the server said \"" + outcome.serverReply + "\"");
    if (!detail.empty())
        reason += " (" + detail + ")";
    FixContext context;
    context.settingsFile = updateSourceSettingsFile;
    context.remotePath = request.remotePath;
    context.tlsRequired = request.tls != TlsMode::off;
    context.tlsImplicit = request.tls == TlsMode::implicit;
    context.serverMentionsTls = mentionsTls(outcome.serverReply);
    context.certificateNotTrusted = outcome.certificateNotTrusted;
    context.caFileSet = !request.caFile.empty();
    context.certificateNameMismatch = outcome.certificateNameMismatch;
    if (isBareHost(outcome.certificateName))
        context.certificateName = outcome.certificateName;
    context.noGreeting = outcome.noGreeting;
    context.passiveRefused = outcome.passiveRefused;
    context.plainTextOnTlsPort = outcome.plainTextOnTlsPort;
    const std::string fix = outcome.fix.empty() ? whatToFix(outcome.failure, context) : outcome.fix;
    if (!fix.empty())
        reason += ": " + fix;
    return Status::failed(outcome.failure, reason);
}
