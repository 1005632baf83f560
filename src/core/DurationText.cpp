/*
 * Gives whole seconds as "s" and the rest as "ms": 2000 becomes "2 s", 1500 "1500 ms".
 */
#include "core/DurationText.h"

std::string durationText(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0)
        return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}
