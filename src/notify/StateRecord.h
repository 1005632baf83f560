#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Result.h"

// The records --check --notify keeps per bot folder, outside the bot folder in
// $XDG_STATE_HOME/nuvex-updater/ (default ~/.local/state), each named after a
// prefix and a hash of the folder's path. A record is lines of "Key=value",
// with control bytes and '%' written as %XX, so any path fits on a line.

// Where the record `prefix` of `folder` (an absolute path) is kept; `what`
// names the records in the reason when there is no place for them.
Result<std::filesystem::path> stateRecordFile(const std::filesystem::path& folder,
                                              std::string_view prefix, std::string_view what);

// One record's lines, keys as written and values decoded.
using RecordFields = std::vector<std::pair<std::string, std::string>>;

// The fields of `file`: none when the file is missing. Only a regular file of
// at most `limit` bytes is read; a value that does not decode (a '%' without
// two hex digits after it) is left out.
Result<std::optional<RecordFields>> readStateRecord(const std::filesystem::path& file,
                                                    std::size_t limit);

// The value of the last `key` line in `fields`, if any.
std::optional<std::string> recordValue(const RecordFields& fields, std::string_view key);

// Replaces `file` at once with `fields`, never leaving a half-written one,
// making its folder (readable by the user alone) when missing.
Status writeStateRecord(const std::filesystem::path& file, const RecordFields& fields);

// Makes the records' folder, readable by the user alone, when missing.
Status makeStateRecordFolder(const std::filesystem::path& directory);
