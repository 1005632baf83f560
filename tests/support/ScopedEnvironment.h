#pragma once

#include <optional>
#include <string>
#include <vector>

// Sets or unsets environment variables for a while; each goes back to what
// it was, set or not, when this goes.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);
    // Unset where `value` is none.
    void setOrUnset(const std::string& name, const std::optional<std::string>& value);

private:
    void remember(const std::string& name);

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
