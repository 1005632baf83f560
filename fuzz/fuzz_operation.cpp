// Operation texts: only the two exact forms are accepted, and an accepted GET
// carries nothing that could end or extend the FTP command it becomes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "transfer/Operation.h"

namespace {

bool isPrintableWord(std::string_view word) {
    if (word.empty())
        return false;
    for (char c : word) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || c == '"')
            return false;
    }
    return true;
}

// "GET " word " " word, the remote one relative to the login directory.
bool isGetText(std::string_view text) {
    constexpr std::string_view get = "GET ";
    if (!text.starts_with(get))
        return false;
    const std::string_view rest = text.substr(get.size());
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos || rest.find(' ', space + 1) != std::string_view::npos)
        return false;
    const std::string_view remote = rest.substr(0, space);
    return isPrintableWord(remote) && isPrintableWord(rest.substr(space + 1)) &&
           remote.front() != '/';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<Operation> operation = parseOperation(text);

    check(operation.has_value() == (text == "Close" || isGetText(text)),
          "accepted exactly the two forms");
    if (!operation)
        return 0;

    if (operation->kind == Operation::Kind::close) {
        check(text == "Close", "only Close closes");
        check(operation->remotePath.empty() && operation->localFile.empty(), "Close has no paths");
        return 0;
    }
    check(operation->kind == Operation::Kind::get, "a known kind");
    check(text != "Close", "Close is not a GET");
    check("GET " + operation->remotePath + " " + operation->localFile == text,
          "GET re-serialises exactly");
    check(isPrintableWord(operation->remotePath), "remote path is one printable word");
    check(isPrintableWord(operation->localFile), "local file is one printable word");
    return 0;
}
