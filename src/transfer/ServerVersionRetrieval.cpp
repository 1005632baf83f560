#include "transfer/ServerVersionRetrieval.h"

Status fetchServerVersionFile(TransferComponent& Inet1, const UpdateSourceSettings& settings,
                              std::string* memoryCopy) {
    if (settings.host.empty())
        return Status::failed(Failure::missingSetting, "update source setting missing: Host");
    if (settings.userName.empty())
        return Status::failed(Failure::missingSetting, "update source setting missing: UserName");
    if (settings.password.empty())
        return Status::failed(Failure::missingSetting, "update source setting missing: Password");

    // How to reach the server, beyond the four properties every transfer sets.
    if (Status status = Inet1.setRemotePort(settings.port); !status)
        return status;
    if (Status status = Inet1.setTls(settings.tls); !status)
        return status;
    if (Status status = Inet1.setCaFile(settings.caFile); !status)
        return status;
    if (Status status = Inet1.setDataMode(settings.dataMode); !status)
        return status;

    if (Status status = Inet1.setProtocol(icFTP); !status)
        return status;
    if (Status status = Inet1.setURL(settings.host); !status)
        return status;
    if (Status status = Inet1.setUserName(settings.userName); !status)
        return status;
    if (Status status = Inet1.setPassword(settings.password.view()); !status)
        return status;
    if (Status status = Inet1.setMemoryCopy(memoryCopy); !status)
        return status;
    return Inet1.Execute(serverVersionGet);
}

Status closeTransfer(TransferComponent& Inet1) {
    return Inet1.Execute(transferClose);
}
