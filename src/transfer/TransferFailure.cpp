/*
 * Gives each transfer failure a short fixed phrase for use in messages. The views refer to string
 * literals, so they stay valid for the whole run and callers need not copy them.
 */
#include "transfer/TransferFailure.h"

std::string_view describe(TransferFailure failure) {
    switch (failure) {
    case TransferFailure::none: return "no failure";
    case TransferFailure::refusedValue: return "value refused";
    case TransferFailure::refusedCommand: return "command refused";
    case TransferFailure::busy: return "a transfer is still running";
    case TransferFailure::missingSetting: return "update source setting missing";
    case TransferFailure::localFile: return "local file error";
    case TransferFailure::noConnection: return "no connection to the server";
    case TransferFailure::loginRefused: return "login refused";
    case TransferFailure::remoteFileMissing: return "remote file missing";
    case TransferFailure::timedOut: return "timed out";
    case TransferFailure::connectionLost: return "connection lost";
    case TransferFailure::incompleteData: return "data incomplete";
    case TransferFailure::tooLarge: return "server file too large";
    case TransferFailure::serverError: return "unexpected server reply";
    case TransferFailure::tlsUnavailable: return "server offers no TLS";
    case TransferFailure::tlsFailed: return "TLS failed";
    case TransferFailure::aborted: return "transfer aborted";
    case TransferFailure::other: return "transfer failed";
    }
    // Reached only by a value outside the enumeration. The switch has no default label, which lets
    // a compiler that checks enum switches warn when a new enumerator gets no phrase.
    return "transfer failed";
}
