// A password's bytes are overwritten wherever the program lets them go.
#include "core/Secret.h"

#include <algorithm>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace {

bool allZero(const char* bytes, std::size_t count) {
    return std::all_of(bytes, bytes + count, [](char c) { return c == '\0'; });
}

TEST(Wipe, overwritesTheWholeBufferAndEmptiesTheText) {
    for (const std::string& value : {std::string("short"), std::string(100, 'p')}) {
        SCOPED_TRACE(value.size());
        // Doubling the value and cutting it back leaves old bytes beyond the end: five characters
        // become ten, then five, with remains of the second half still in the buffer.
        std::string text = value + value; // room past the value's end as well
        text.resize(value.size());
        const char* buffer = text.data();
        const std::size_t room = text.capacity();
        wipe(text);
        EXPECT_TRUE(text.empty());
        // The bytes are read through the old pointer next, so the test must stop here if the text
        // moved to another buffer.
        ASSERT_EQ(text.data(), buffer) << "the buffer was given up, not wiped";
        // The extra byte is the place of the terminator at full capacity.
        EXPECT_TRUE(allZero(buffer, room + 1));
    }
}

TEST(Secret, movedFromHoldsNothing) {
    for (const std::string& value : {std::string("hunter2"), std::string(64, 's')}) {
        SCOPED_TRACE(value.size());
        Secret from(value);
        Secret to(std::move(from));
        EXPECT_TRUE(from.empty()); // NOLINT(bugprone-use-after-move): that is the point
        EXPECT_EQ(to, value);
        Secret assigned;
        assigned = std::move(to);
        EXPECT_TRUE(to.empty()); // NOLINT(bugprone-use-after-move)
        EXPECT_EQ(assigned, value);
    }
}

TEST(Secret, aShorterValueLeavesNothingOfTheLongerOne) {
    Secret secret(std::string(40, 'x'));
    const char* buffer = secret.c_str();
    secret.assign("y");
    ASSERT_EQ(secret.c_str(), buffer) << "a shorter value takes the same room";
    EXPECT_EQ(secret, "y");
    // Of the 41 bytes once used, offset 0 holds the new character and offset 1 its terminator,
    // which leaves offsets 2 to 40.
    EXPECT_TRUE(allZero(buffer + 2, 39)) << "past the new value and its end";
}

} // namespace
