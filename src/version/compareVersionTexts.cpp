#include "version/Version.h"

VersionOrder compareVersionTexts(std::string_view a, std::string_view b) {
    // char_traits<char> compares as unsigned char, so bytes above 0x7F order
    // after ASCII, as their code values do.
    const int order = a.compare(b);
    if (order < 0)
        return VersionOrder::less;
    if (order > 0)
        return VersionOrder::greater;
    return VersionOrder::equal;
}
