#pragma once

#include <string>
#include <string_view>

#include "core/Status.h"
#include "settings/DataMode.h"
#include "settings/TlsMode.h"

// The FTP protocol number of the transfer component; the only one served.
inline constexpr int icFTP = 2;

// The transfer component the update check drives: properties first, then
// Execute with an operation text ("GET <remote> <local>" or "Close"). The
// component's own URL property names the server.
class TransferComponent {
public:
    virtual ~TransferComponent() = default;

    virtual Status setProtocol(int protocol) = 0;
    virtual Status setURL(std::string_view url) = 0;
    virtual Status setUserName(std::string_view userName) = 0;
    virtual Status setPassword(std::string_view password) = 0;
    virtual Status setRemotePort(int port) = 0;
    virtual Status setTls(TlsMode mode) = 0;
    // Certificates to trust instead of the system's; empty for the system's.
    virtual Status setCaFile(std::string_view path) = 0;
    virtual Status setDataMode(DataMode mode) = 0;
    // Where the GETs that follow deliver the server's file: into `copy`, once
    // Close has seen it arrive whole, and to no file at all; null: to the
    // GET's local file. The component never touches `copy` but in Close.
    virtual Status setMemoryCopy(std::string* copy) = 0;

    virtual Status Execute(std::string_view operation) = 0;
};
