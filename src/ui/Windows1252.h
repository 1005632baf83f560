#pragma once

#include <string_view>

#include <QString>

// Version files are 8-bit text in the Windows-1252 code page.
QString decodeWindows1252(std::string_view bytes);
