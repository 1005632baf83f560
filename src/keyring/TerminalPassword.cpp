#include "keyring/TerminalPassword.h"

#include <algorithm>
#include <array>
#include <bsd/readpassphrase.h>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "core/Secret.h"
#include "core/TerminalText.h"

namespace {

Status tooLong() {
    return Status::failed(Failure::passwordStore, "the password is longer than " +
                                                      std::to_string(maximumPasswordLength) +
                                                      " bytes");
}

Status checkedLine(std::string& line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    if (line.empty())
        return Status::failed(Failure::passwordStore, "no password given (an empty line)");
    // The transfer would refuse these at each check; better now.
    if (!isFreeOfControlBytes(line))
        return Status::failed(Failure::passwordStore, "the password holds control characters");
    return Status::ok();
}

// Byte by byte, so that nothing after the line is taken from a shared input.
Status readLine(int fd, std::string& line) {
    line.clear();
    for (;;) {
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Status::failed(Failure::passwordStore,
                                  std::string("cannot read the password: ") + std::strerror(errno));
        if (n == 0) {
            if (line.empty())
                return Status::failed(Failure::passwordStore,
                                      "no password given (the input ended)");
            break;
        }
        if (c == '\n')
            break;
        if (line.size() == maximumPasswordLength)
            return tooLong();
        line.push_back(c);
    }
    return checkedLine(line);
}

// At the terminal, readpassphrase(3) turns echo off, drops what was typed
// ahead, gives the echo back on a signal and asks again after Ctrl-Z and fg.
Status readFromTerminal(std::string_view prompt, std::string& line) {
    // One byte more than is accepted tells a longer password, which
    // readpassphrase would cut without a word.
    std::array<char, maximumPasswordLength + 2> buffer{};
    const std::string promptText(prompt);
    const char* read =
        ::readpassphrase(promptText.c_str(), buffer.data(), buffer.size(), RPP_REQUIRE_TTY);
    Status status = Status::ok();
    if (read == nullptr)
        status = Status::failed(Failure::passwordStore,
                                std::string("cannot read the password at the terminal: ") +
                                    std::strerror(errno));
    else if (std::strlen(read) > maximumPasswordLength)
        status = tooLong();
    else
        line.assign(read);
    ::explicit_bzero(buffer.data(), buffer.size());
    return status ? checkedLine(line) : status;
}

} // namespace

Result<Secret> readPassword(int fd, std::string_view prompt) {
    std::string line;
    const Status status = ::isatty(fd) ? readFromTerminal(prompt, line) : readLine(fd, line);
    Result<Secret> password = status ? Result<Secret>(Secret(line)) : Result<Secret>(status);
    wipe(line);
    return password;
}
