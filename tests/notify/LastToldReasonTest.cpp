// What a failed check told last on standard error, kept while all of it
// still goes where it went.
#include "notify/LastToldReason.h"

#include <sstream>

#include <gtest/gtest.h>

namespace {

TEST(LastToldReason, keepsTheLastToldLineAndPassesAllOn) {
    std::ostringstream stream;
    // Remembered so that the end of the test can show the stream has its own buffer back once the
    // watcher is gone.
    std::streambuf* own = stream.rdbuf();
    {
        const LastToldReason told(stream);
        EXPECT_EQ(told.reason(), "");
        stream << "nuvex-updater: a notice\n"
               << "nuvex-updater: update check failed: " << 530 << " login refused\n"
               << "a line of another program\n"
               << "nuvex-updater: half a line";
        // The line counts from this character on. The text after it has no line end yet, so the
        // reason stays "half a line".
        stream.put('\n');
        stream << "nuvex-updater: not ended";
        EXPECT_EQ(told.reason(), "half a line");
    }
    EXPECT_EQ(stream.rdbuf(), own);
    EXPECT_EQ(stream.str(), "nuvex-updater: a notice\nnuvex-updater: update check failed: 530 "
                            "login refused\na line of another program\nnuvex-updater: half a "
                            "line\nnuvex-updater: not ended");
}

TEST(LastToldReason, keepsALongLineToItsStart) {
    std::ostringstream stream;
    const LastToldReason told(stream);
    stream << "nuvex-updater: " << std::string(10000, 'r') << '\n';
    // The limit of 4096 covers the whole line with its 15 characters of "nuvex-updater: ", which
    // leaves 4081 for the reason. The stream itself still gets all 10016 characters.
    EXPECT_EQ(told.reason().size(), 4096U - 15U);
    EXPECT_EQ(stream.str().size(), 15U + 10000U + 1U);
}

} // namespace
