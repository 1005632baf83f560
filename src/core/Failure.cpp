#include "core/Failure.h"

std::string_view describe(Failure failure) {
    switch (failure) {
    case Failure::none: return "no failure";
    case Failure::settings: return "update source settings unusable";
    case Failure::folderLocked: return "another check is running in this folder";
    case Failure::passwordStore: return "secret store failed";
    case Failure::noSecretStore: return "no secret store";
    case Failure::noStoredEntry: return "no stored password";
    case Failure::storeLocked: return "secret store locked";
    case Failure::refusedValue: return "value refused";
    case Failure::refusedCommand: return "command refused";
    case Failure::busy: return "a transfer is still running";
    case Failure::missingSetting: return "update source setting missing";
    case Failure::localFile: return "local file error";
    case Failure::noConnection: return "no connection to the server";
    case Failure::loginRefused: return "login refused";
    case Failure::remoteFileMissing: return "remote file missing";
    case Failure::serverClosed: return "server closed the session";
    case Failure::timedOut: return "timed out";
    case Failure::connectionLost: return "connection lost";
    case Failure::incompleteData: return "data incomplete";
    case Failure::tooLarge: return "server file too large";
    case Failure::serverError: return "unexpected server reply";
    case Failure::tlsUnavailable: return "server offers no TLS";
    case Failure::tlsFailed: return "TLS failed";
    case Failure::aborted: return "transfer aborted";
    case Failure::programFailed: return "a program it runs failed";
    case Failure::systemLimit: return "a limit of the system reached";
    case Failure::other: return "transfer failed";
    }
    return "transfer failed";
}
