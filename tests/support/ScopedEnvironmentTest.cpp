// The helper tests change their own environment with: whatever it changed,
// however often, is as it was once it goes.
#include "support/ScopedEnvironment.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

// None means unset, so the checks can tell that from an empty value.
std::optional<std::string> valueOf(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(ScopedEnvironment, putsBackTheFirstValueOfEachVariable) {
    ::setenv("NUVEX_SCOPED_WAS_SET", "before", 1);
    ::unsetenv("NUVEX_SCOPED_WAS_UNSET");
    {
        // The inner scope makes the destructor run before the last checks.
        ScopedEnvironment environment;
        environment.set("NUVEX_SCOPED_WAS_SET", "first");
        // The changes to this variable save "before", "first", none and, further down, "second".
        // Undone from the back, they end at "before"; undone from the front, they would leave
        // "second".
        environment.unset("NUVEX_SCOPED_WAS_SET");
        environment.set("NUVEX_SCOPED_WAS_SET", "second");
        // Saves none, and the next change saves "now", so the undoing ends with the variable
        // unset.
        environment.setOrUnset("NUVEX_SCOPED_WAS_UNSET", std::optional<std::string>("now"));
        environment.set("NUVEX_SCOPED_WAS_UNSET", "again");
        EXPECT_EQ(valueOf("NUVEX_SCOPED_WAS_SET"), "second");
        EXPECT_EQ(valueOf("NUVEX_SCOPED_WAS_UNSET"), "again");
        environment.setOrUnset("NUVEX_SCOPED_WAS_SET", std::nullopt);
        EXPECT_EQ(valueOf("NUVEX_SCOPED_WAS_SET"), std::nullopt);
    }
    EXPECT_EQ(valueOf("NUVEX_SCOPED_WAS_SET"), "before");
    EXPECT_EQ(valueOf("NUVEX_SCOPED_WAS_UNSET"), std::nullopt);
    ::unsetenv("NUVEX_SCOPED_WAS_SET");
}

} // namespace
