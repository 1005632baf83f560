#pragma once

enum class TlsMode {
    off,      // plain FTP
    required, // explicit FTPS (AUTH TLS) with certificate and host name checks, or no transfer
    implicit, // TLS from the first byte (ftps://, port 990 as a rule), with the same checks
};
