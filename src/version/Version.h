#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/Status.h"
#include "version/VersionText.h"

// A version is a few bytes: the first field must end within this many bytes of
// the start of its file (a line end, a comma, a closing quote or the end of the
// file), so a huge or endless file is not read into memory.
inline constexpr std::size_t versionFieldLimit = std::size_t{64} * 1024;

// Reads the first field of a version file into `target`. Only a regular file
// (or a link to one) is read; a FIFO, device or directory fails without
// blocking. On failure `target` keeps its value and the file is closed again.
Status readVersionFile(const std::filesystem::path& fileName, VersionText& target);

// Puts the first field of a version file's bytes into `field`; false, with
// `field` untouched, when the bytes end before any field starts.
bool firstFieldOf(std::string_view bytes, VersionText& field);

// True when `text` is a plain decimal number (in the user's locale, or with a
// point) other than zero.
bool isKnownVersion(std::string_view text);

// Same, with the locale's decimal separator given; for callers and tests that
// must not depend on the process locale.
bool isKnownVersion(std::string_view text, std::string_view localeDecimalSeparator);

enum class VersionOrder { less, equal, greater };

// Ordinal order of two version texts, byte by byte; no numeric meaning.
VersionOrder compareVersionTexts(std::string_view a, std::string_view b);
