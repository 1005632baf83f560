#pragma once

#include <string_view>

// What kind of failure an operation had, carried with its reason so callers
// decide on the kind and people read the reason. libcurl's codes are
// translated into these in one place (CurlTransfer.cpp).
enum class Failure {
    none,
    settings,       // the settings file is missing, unsafe or holds no usable value
    folderLocked,   // another check holds the bot folder
    passwordStore,  // the desktop's secret store failed to answer
    noSecretStore,  // none to ask: the password belongs in the settings file
    noStoredEntry,  // the secret store holds no password for the account
    storeLocked,    // the secret store holds its entries back until unlocked
    refusedValue,   // a property value the component does not take
    refusedCommand, // an operation text it does not know
    busy,           // a transfer is still running
    missingSetting, // no host, user name or password to use
    localFile,      // a local file could not be read, written or put in place
    noConnection,   // server unreachable or name unknown
    loginRefused,
    remoteFileMissing,
    serverClosed, // the server ended the session with a 421, saying why
    timedOut,
    connectionLost,
    incompleteData,
    tooLarge,       // the server's file is beyond what a version file can be
    serverError,    // a reply the client could not make sense of
    tlsUnavailable, // TLS required but the server does not offer it
    tlsFailed,      // handshake or certificate check failed
    aborted,
    programFailed, // a program it runs could not start, failed or crashed
    systemLimit,   // the system refused a thread or memory: a limit on processes or memory
    other,
};

std::string_view describe(Failure failure);
