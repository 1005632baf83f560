/*
 * Turns Windows-1252 bytes into a QString by way of UTF-8, keeping embedded zero bytes.
 */
#pragma once

#include <string_view>

#include <QString>

#include "version/Windows1252.h"

inline QString decodeWindows1252(std::string_view bytes) {
    const std::string utf8 = windows1252ToUtf8(bytes);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}
