#pragma once

#include <string_view>

// Why a transfer or a command of the transfer component failed. libcurl's
// codes are translated into these in one place (CurlTransfer.cpp).
enum class TransferFailure {
    none,
    refusedValue,   // a property value the component does not take
    refusedCommand, // an operation text it does not know
    busy,           // a transfer is still running
    missingSetting, // no host, user name or password to use
    localFile,      // the local copy could not be written or put in place
    noConnection,   // server unreachable or name unknown
    loginRefused,
    remoteFileMissing,
    timedOut,
    connectionLost,
    incompleteData,
    tooLarge,       // the server's file is beyond what a version file can be
    serverError,    // a reply the client could not make sense of
    tlsUnavailable, // TLS required but the server does not offer it
    tlsFailed,      // handshake or certificate check failed
    aborted,
    other,
};

std::string_view describe(TransferFailure failure);
