#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/Result.h"
#include "version/VersionText.h"

// A version is a few bytes: the first field must end within this many bytes of
// the start of its file (a line end, a comma, a closing quote or the end of the
// file), so a huge or endless file is not read into memory.
inline constexpr std::size_t versionFieldLimit = std::size_t{64} * 1024;

// The first field of a version file. Only a regular file (or a link to one)
// is read; a FIFO, device or directory fails without blocking. The file is
// closed again either way. `whose` names the bytes in a reason about what
// they hold, for a copy that stands for another file; by default the file's
// own name does.
Result<VersionText> readVersionFile(const std::filesystem::path& fileName,
                                    std::string_view whose = {});

// The same rule for a version file's bytes in memory: its first
// versionFieldLimit bytes and, when it runs on, at least one more. `whose`
// names them in a reason.
Result<VersionText> readVersionBytes(std::string_view bytes, std::string_view whose);

// The first field of a version file's bytes. Leading spaces and tabs are
// skipped, as is a UTF-8 byte-order mark at the very start. A quoted field runs
// to its closing quote (a quote never closed gives the rest of its line); an
// unquoted one runs to a comma or line end and loses its trailing blanks.
struct FirstField {
    VersionText text;
    // A comma, line end or closing quote ended it before the bytes did, so
    // bytes that follow cannot change it.
    bool closed = false;
};

// Nothing when the bytes end before any field starts.
std::optional<FirstField> findFirstField(std::string_view bytes);

// True when `text` is a plain decimal number (in the user's locale, or with a
// point) other than zero.
bool isKnownVersion(std::string_view text);

// Same, with the locale's decimal separator given; for callers and tests that
// must not depend on the process locale.
bool isKnownVersion(std::string_view text, std::string_view localeDecimalSeparator);

enum class VersionOrder { less, equal, greater };

// Ordinal order of two version texts, byte by byte; no numeric meaning.
VersionOrder compareVersionTexts(std::string_view a, std::string_view b);
