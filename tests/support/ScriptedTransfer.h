#pragma once

#include <optional>
#include <string>
#include <vector>

#include "transfer/TransferComponent.h"

// A transfer component that records what it is told and plays a script: the
// GET "downloads" `serverFile` to the operation's local file unless it is
// unset, or, with a memory copy set, into that at a Close that succeeds.
class ScriptedTransfer final : public TransferComponent {
public:
    std::optional<std::string> serverFile;
    std::optional<std::string> refuseGet;   // reason to refuse the GET with
    std::optional<std::string> failClose;   // reason for Close to report
    std::optional<std::string> refuseValue; // property name to refuse, e.g. "URL"

    std::vector<std::string> calls;
    std::string lastPassword;

    Status setProtocol(int protocol) override {
        return record("Protocol", std::to_string(protocol));
    }
    Status setURL(std::string_view url) override { return record("URL", std::string(url)); }
    Status setUserName(std::string_view name) override {
        return record("UserName", std::string(name));
    }
    Status setPassword(std::string_view password) override {
        lastPassword = std::string(password);
        return record("Password", "(set)");
    }
    Status setRemotePort(int port) override { return record("RemotePort", std::to_string(port)); }
    Status setTls(TlsMode mode) override {
        return record("Tls", mode == TlsMode::required   ? "required"
                             : mode == TlsMode::implicit ? "implicit"
                                                         : "off");
    }
    Status setCaFile(std::string_view path) override { return record("CaFile", std::string(path)); }
    Status setDataMode(DataMode mode) override {
        return record("Mode", mode == DataMode::active ? "active" : "passive");
    }
    Status setMemoryCopy(std::string* copy) override {
        memoryCopy_ = copy;
        return record("MemoryCopy", copy ? "(set)" : "(none)");
    }
    Status Execute(std::string_view operation) override;

private:
    Status record(const char* property, const std::string& value);

    std::string* memoryCopy_ = nullptr;
    std::optional<std::string> fetched_; // for the memory copy, at Close
};
