// Settings file: what is accepted is safe to hand to the transfer, what is
// refused never repeats the password.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "core/TerminalText.h"
#include "settings/HostName.h"
#include "settings/UpdateSourceSettings.h"

namespace {

const std::string fileName = "nuvex-updater.ini";

void checkReason(const Status& status) {
    check(!status.reason().empty(), "a refusal has a reason");
    check(status.reason().find_first_of("\r\n") == std::string::npos, "reason is one line");
}

// Parses with the checks every outcome must pass; returns the outcome.
Result<UpdateSourceSettings> parseChecked(std::string_view text) {
    Result<UpdateSourceSettings> parsed = parseUpdateSourceSettings(text, fileName);
    if (parsed) {
        const UpdateSourceSettings& settings = *parsed;
        check(!settings.host.empty() && isBareHost(settings.host), "host is bare");
        check(!settings.userName.empty() && isFreeOfControlBytes(settings.userName),
              "user name is usable");
        check(!settings.password.empty() && isFreeOfControlBytes(settings.password.view()),
              "password is usable");
        check(settings.port >= 1 && settings.port <= 65535, "port in range");
        check(settings.tls == TlsMode::off || settings.tls == TlsMode::required ||
                  settings.tls == TlsMode::implicit,
              "known TLS mode");
        check(settings.caFile.empty() || settings.tls != TlsMode::off, "a CA file only with TLS");
        check(settings.dataMode == DataMode::passive || settings.dataMode == DataMode::active,
              "known data mode");
    } else {
        checkReason(parsed.status());
    }
    return parsed;
}

void checkBareHost(std::string_view host) {
    if (!isBareHost(host))
        return;
    check(!host.empty(), "bare host not empty");
    // Letters, digits, dots and hyphens for names; colons, dots and brackets
    // for IP literals. Nothing that could start a port, path or account.
    check(host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                 "0123456789.-:[]") == std::string_view::npos,
          "bare host uses host bytes only");
    const std::size_t open = host.find('[');
    const std::size_t close = host.find(']');
    if (open != std::string_view::npos || close != std::string_view::npos)
        check(open == 0 && close == host.size() - 1 && host.find('[', 1) == std::string_view::npos,
              "brackets only around the whole literal");
}

// A password of our own after whatever the input holds: the last one read is
// the one kept, so any refusal from here on knows exactly which secret not to
// repeat.
void checkPasswordNotRepeated(std::string_view text) {
    constexpr std::string_view marker = "Qv7Zr2KwJm4Xn8Tb";
    // Either half in the input may be quoted from another value.
    if (text.find(marker.substr(0, 8)) != std::string_view::npos ||
        text.find(marker.substr(8)) != std::string_view::npos)
        return;
    std::string withMarker(text);
    withMarker += "\n[UpdateSource]\nPassword=";
    withMarker += marker;
    withMarker += '\n';
    if (const Result<UpdateSourceSettings> parsed = parseChecked(withMarker))
        check(parsed->password == marker, "the last password is kept");
    else
        check(parsed.status().reason().find(marker) == std::string::npos,
              "reason omits the password");

    // One the checks must refuse: a control byte in the middle.
    std::string withControl(text);
    withControl += "\n[UpdateSource]\nPassword=Qv7Zr2Kw\x01Jm4Xn8Tb\n";
    const Result<UpdateSourceSettings> refused = parseChecked(withControl);
    const Status& status = refused.status();
    check(!refused, "password with a control byte refused");
    check(status.reason().find("Qv7Zr2Kw") == std::string::npos &&
              status.reason().find("Jm4Xn8Tb") == std::string::npos,
          "reason omits the refused password");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    (void)parseChecked(text);
    if (text.find('\0') == std::string_view::npos)
        checkPasswordNotRepeated(text);

    // The host check on its own, on the whole input and on each line's value.
    checkBareHost(text);
    (void)isFreeOfControlBytes(text);
    std::size_t start = 0;
    while (start <= size) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = size;
        std::string_view line = text.substr(start, end - start);
        const std::size_t equals = line.find('=');
        if (equals != std::string_view::npos)
            line.remove_prefix(equals + 1);
        checkBareHost(line);
        start = end + 1;
    }
    return 0;
}
