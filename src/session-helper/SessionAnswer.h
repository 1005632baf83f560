#pragma once

#include <string>

#include "core/Failure.h"

// The helper's outcome of one operation, as it goes back to the program.
struct SessionAnswer {
    Failure kind = Failure::none;
    std::string reason;
    std::string password; // lookup only

    bool isOk() const { return kind == Failure::none; }
    static SessionAnswer ok() { return {}; }
    static SessionAnswer failed(Failure kind, std::string reason) {
        return {kind, std::move(reason), {}};
    }
};
