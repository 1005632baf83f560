/*
 * Keeps an undo list of environment variables: each change first appends the current value to
 * saved_, and the destructor plays the list backwards.
 */
#include "ScopedEnvironment.h"

#include <cstdlib>
#include <ranges>

// Newest first, so a variable changed twice ends with its first value.
ScopedEnvironment::~ScopedEnvironment() {
    for (const auto& [name, value] : std::views::reverse(saved_)) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

// Has to run before the change. The value is copied, since getenv's pointer may not outlive a
// setenv, and none stands for unset, as distinct from empty.
void ScopedEnvironment::remember(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
}

void ScopedEnvironment::set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
}

void ScopedEnvironment::setOrUnset(const std::string& name,
                                   const std::optional<std::string>& value) {
    if (value)
        set(name, *value);
    else
        unset(name);
}
