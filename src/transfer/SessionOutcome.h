#pragma once

#include <cstddef>
#include <string>

#include "core/Failure.h"
#include "core/Status.h"
#include "transfer/FtpDownloadRequest.h"

// A server's reply is quoted in a failure reason up to this many bytes.
inline constexpr std::size_t maxQuotedReply = 200;

// How a session ended, with what a failure's reason is built from: the facts
// the transfer saw, none of them a secret.
struct SessionOutcome {
    SessionOutcome() = default;
    SessionOutcome(Failure failure, std::string detail)
        : failure(failure)
        , detail(std::move(detail)) {}

    Failure failure = Failure::none;
    std::string detail;      // libcurl's own words, or what in particular
    std::string serverReply; // the server's last reply, masked and printable, or ""
    std::string ownReason;   // a whole reason of its own, about a setting, not the server
    std::string fix;         // what to do, when the setting's table has nothing to say
    bool certificateNotTrusted = false;   // no trusted authority vouches for the server
    bool certificateNameMismatch = false; // the certificate is for another name
    std::string certificateName;          // that name, printable, where libcurl gives it
    bool noGreeting = false;              // connected, and the server never said a word
    bool passiveRefused = false;          // EPSV and PASV refused
    bool plainTextOnTlsPort = false;      // TLS from the first byte met a plain server
    bool viaProxy = false;                // the transfer went through request.proxy
};

// The outcome as the caller reads it: "what at host (details): the fix".
Status statusOf(const SessionOutcome& outcome, const FtpDownloadRequest& request);

// Whether a server's refusal speaks of TLS, so that asking for it may cure it.
bool mentionsTls(std::string_view text);
