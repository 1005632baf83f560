#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/Status.h"

// One operation of the protocol (see SessionProtocol.h) with its fields,
// within the limits the program gave, counted from `started`.
struct Operation {
    std::string_view name;
    std::vector<std::string> fields;
    std::chrono::steady_clock::time_point started{};
    std::chrono::milliseconds busLimit{};
    std::chrono::milliseconds limit{};
};

// How many fields the operation `name` takes; 0 for none the helper knows.
std::size_t fieldCount(std::string_view name);

// Runs it to its answer; for lookup, `payload` gets the password.
Status runOperation(const Operation& operation, std::string& payload);
