// Operation texts: an accepted GET is exactly "GET <remote> <local>" and
// carries nothing that could end or extend the FTP command it becomes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "transfer/Operation.h"

namespace {

// What could end the FTP command a word goes into, or start another: line
// ends, NUL, blanks and every other control byte.
bool breaksTheCommand(std::string_view word) {
    return word.empty() || std::any_of(word.begin(), word.end(), [](char c) {
               const auto byte = static_cast<unsigned char>(c);
               return byte <= ' ' || byte == 0x7F;
           });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<Operation> operation = parseOperation(text);

    if (text == "Close")
        check(operation && operation->kind == Operation::Kind::close, "Close is accepted");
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
    check(!breaksTheCommand(operation->remotePath), "remote path is one word");
    check(!breaksTheCommand(operation->localFile), "local file is one word");
    check(operation->remotePath.front() != '/', "the remote path stays below the login folder");
    return 0;
}
