#pragma once

enum class TlsMode {
    off,      // plain FTP
    required, // explicit FTPS with certificate and host name checks, or no transfer
};
