/*
 * Plays the scripted side of a transfer: every property set and every operation goes into one
 * ordered list of calls, and the optional fields decide which of them fail.
 */
#include "support/ScriptedTransfer.h"

#include <utility>

#include "support/TemporaryDirectory.h"

// Noted before the refusal is decided, so a refused value still shows in the calls.
Status ScriptedTransfer::record(const char* property, const std::string& value) {
    calls.push_back(std::string(property) + "=" + value);
    if (refuseValue && *refuseValue == property)
        return Status::failed(Failure::refusedValue, std::string("value refused: ") + property);
    return Status::ok();
}

Status ScriptedTransfer::Execute(std::string_view operation) {
    calls.push_back("Execute(" + std::string(operation) + ")");
    if (operation.starts_with("GET ")) {
        if (refuseGet)
            return Status::failed(Failure::busy, *refuseGet);
        // "GET a.ver /tmp/b" writes to /tmp/b, the text after the last space; with a memory copy
        // the bytes wait for Close.
        if (memoryCopy_)
            fetched_ = serverFile;
        else if (serverFile) // "GET <remote> <local>"
            writeFile(std::string(operation.substr(operation.rfind(' ') + 1)), *serverFile);
        return Status::ok();
    }
    if (operation == "Close" && failClose)
        return Status::failed(Failure::noConnection, *failClose);
    // The exchange empties fetched_, so a second Close delivers nothing again.
    if (operation == "Close" && memoryCopy_ && fetched_)
        *memoryCopy_ = *std::exchange(fetched_, std::nullopt);
    return Status::ok();
}
