#include "settings/SettingsFile.h"

#include <algorithm>
#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "core/RegularFile.h"
#include "core/Secret.h"
#include "core/TerminalText.h"

namespace {

// What C's isspace() counts as blank, bar the line feed that ends a line.
constexpr std::string_view blanks = " \t\v\f\r";

// Long enough for any value a line can hold, short enough for one line of a
// reason.
constexpr std::size_t quotedValueLimit = 256;

// Text of nothing but blanks gives an empty view. For "  a b " the first other character is at 2
// and the last at 4, so 3 characters remain: "a b".
std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A ';' after a blank starts a comment; one anywhere else is part of the text,
// so a password may hold it.
std::string_view withoutComment(std::string_view line) {
    // Starts at 1 because the caller has already skipped lines that begin with ';', so at least
    // one character is left. "Password = a;b ;c" becomes "Password = a;b ", and the blank at the
    // end goes when the value is trimmed. A value that starts with ';' survives only without a
    // blank before it, as in "Password=;x".
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] == ';' && blanks.find(line[i - 1]) != std::string_view::npos)
            return line.substr(0, i);
    }
    return line;
}

// ASCII only and independent of the locale; other bytes stay as they are.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Keys are names: letters, digits and a few marks, and short.
constexpr std::size_t longestShownKey = 40;

// Shorter passwords than this say nothing in a value that happens to hold them.
constexpr std::size_t run = 4;

// Slides a window of four characters over `key` and looks for it at every place in `secret`,
// ignoring case. "MyPass" and "compass1" share "pass", so the answer is true. A text or secret
// under four characters gives false.
bool sharesFourInARow(std::string_view key, std::string_view secret) {
    if (key.size() < run || secret.size() < run)
        return false;
    for (std::size_t i = 0; i + run <= key.size(); ++i) {
        const std::string_view piece = key.substr(i, run);
        for (std::size_t j = 0; j + run <= secret.size(); ++j) {
            if (std::equal(piece.begin(), piece.end(), secret.begin() + j,
                           [](char x, char y) { return lower(x) == lower(y); }))
                return true;
        }
    }
    return false;
}

// Tells whether an unknown key may be repeated in a message. A key with a blank or other
// punctuation looks more like misplaced text than a name, so it is held back even when it shares
// nothing with the known secrets.
bool isShowableKey(std::string_view key, std::span<const std::string> secrets) {
    if (key.empty() || key.size() > longestShownKey)
        return false;
    const bool nameLike = std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.';
    });
    return nameLike && !sharesASecret(key, secrets);
}

} // namespace

// With no secrets given this is false for any text, so callers must pass the passwords they know
// of for the check to have an effect.
bool sharesASecret(std::string_view text, std::span<const std::string> secrets) {
    return std::any_of(secrets.begin(), secrets.end(),
                       [&](const std::string& secret) { return sharesFourInARow(text, secret); });
}

// The sizes are compared first because std::equal reads as many characters from `name` as
// `written` has.
bool isSettingName(std::string_view written, std::string_view name) {
    return written.size() == name.size() &&
           std::equal(written.begin(), written.end(), name.begin(),
                      [](char x, char y) { return lower(x) == lower(y); });
}

// Counts the single edits between two keys: a character added, dropped or replaced, or two
// neighbours swapped. "Hsot" is 1 away from "Host", where a count without swaps would give 2.
std::size_t keyDistance(std::string_view a, std::string_view b) {
    // Optimal string alignment over three rows; keys are short (a line at most).
    const std::size_t width = b.size() + 1;
    // The rows for i-2, i-1 and i characters of `a`. The row two back is needed for the swap
    // alone.
    std::vector<std::size_t> before(width), previous(width), current(width);
    // From no characters at all, reaching the first j of `b` takes j additions.
    for (std::size_t j = 0; j < width; ++j)
        previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j < width; ++j) {
            const bool same = lower(a[i - 1]) == lower(b[j - 1]);
            // The cheapest of dropping a character of `a`, adding one of `b`, and replacing, which
            // costs nothing when the two are the same.
            current[j] =
                std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (same ? 0 : 1)});
            // The last two characters are each other's mirror image, so one swap on top of the
            // distance before both will do. The test for i > 1 also keeps the first round from
            // reading `before`, which holds no real row yet.
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
                lower(a[i - 2]) == lower(b[j - 1]))
                current[j] = std::min(current[j], before[j - 2] + 1);
        }
        // The order of the swaps matters: the row just filled ends up in `previous`, the one
        // before it in `before`, and the oldest is left in `current` to be overwritten.
        before.swap(previous);
        previous.swap(current);
    }
    // The last swap moved the finished row here. With `a` empty it is still the starting row,
    // which gives b.size().
    return previous[b.size()];
}

// One edit for every three characters of the known key, but at least one: "Host" allows 4 / 3 = 1,
// "Password" 8 / 3 = 2.
bool isLikelyMisspelling(std::string_view written, std::string_view known) {
    return keyDistance(written, known) <= std::max<std::size_t>(1, known.size() / 3);
}

namespace {

// Whether `longer` starts with `start`, in any case, three letters at least.
bool startsWithName(std::string_view longer, std::string_view start) {
    constexpr std::size_t shortest = 3;
    return start.size() >= shortest && start.size() < longer.size() &&
           isSettingName(longer.substr(0, start.size()), start);
}

} // namespace

bool isLikelyMeant(std::string_view written, std::string_view known) {
    return isLikelyMisspelling(written, known) || startsWithName(known, written);
}

bool mayStandForMissing(std::string_view written, std::string_view missing) {
    return isLikelyMeant(written, missing) || startsWithName(written, missing);
}

// Returns the nearest key however far away it is, so a caller that wants to suggest it must also
// ask isLikelyMisspelling. The result is empty when `known` is, and otherwise points into the text
// behind `known`.
std::string_view nearestKey(std::string_view written, std::span<const std::string_view> known) {
    // As near as each other, the one it starts like: "User" is UserName cut short.
    auto sharedStart = [&](std::string_view key) {
        std::size_t n = 0;
        while (n < key.size() && n < written.size() && lower(key[n]) == lower(written[n]))
            ++n;
        return n;
    };
    std::string_view nearest;
    std::size_t best = std::string_view::npos;
    for (std::string_view key : known) {
        const std::size_t distance = keyDistance(written, key);
        // "User" is 4 edits from both "Host" and "UserName"; the shared start, 0 against 4
        // characters, picks "UserName". When that is equal too, the earlier key in `known` stays.
        if (distance < best || (distance == best && sharedStart(key) > sharedStart(nearest))) {
            best = distance;
            nearest = key;
        }
    }
    return nearest;
}

// The check sees the value in full, before terminalLine gets to shorten it.
std::string quotedValue(std::string_view value, std::span<const std::string> secrets) {
    if (sharesASecret(value, secrets))
        return "(not shown, as it may hold the password)";
    return '"' + terminalLine(value, quotedValueLimit) + '"';
}

std::string shownKey(std::string_view key, std::span<const std::string> secrets) {
    if (!isShowableKey(key, secrets))
        return "(not shown, as it may hold the password)";
    return quotedValue(key, secrets);
}

std::string unknownKeyWords(const UnknownKey& unknown, std::span<const std::string> secrets) {
    return shownKey(unknown.key, secrets) + " on line " + std::to_string(unknown.line);
}

namespace {

// A Windows editor's "Unicode": UTF-16 with its byte-order mark, or without
// one, where the text of a settings file has a NUL in every other byte.
bool isUtf16(std::string_view text) {
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF"))
        return true;
    constexpr std::size_t looked = 256;
    const std::size_t pairs = std::min(text.size(), looked) / 2;
    std::size_t little = 0, big = 0;
    for (std::size_t i = 0; i < pairs; ++i) {
        const bool low = text[2 * i] == '\0', high = text[2 * i + 1] == '\0';
        little += !low && high ? 1 : 0;
        big += low && !high ? 1 : 0;
    }
    return std::max(little, big) * 2 > pairs;
}

// The next line of `text`, taken off it: LF, CR LF and a lone CR each end one.
std::string_view takeLine(std::string_view& text) {
    const std::size_t end = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, end);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end != std::string_view::npos && text[end] == '\r' && next < text.size() &&
        text[next] == '\n')
        ++next;
    text.remove_prefix(next);
    return line;
}

} // namespace

// A line is read whole, never in pieces, so no part of a value can pass for a
// setting of its own.
Status readSettings(std::string_view text, const std::string& name, const SettingsVisitor& visit) {
    if (isUtf16(text))
        return Status::failed(Failure::settings,
                              name + " is saved as UTF-16 (\"Unicode\" in Windows editors); save "
                                     "it as UTF-8 or plain text instead");
    // Values end up in C strings, where a NUL would silently cut them.
    if (text.find('\0') != std::string_view::npos)
        return Status::failed(Failure::settings, name + " holds a NUL byte");
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(byteOrderMark))
        text.remove_prefix(byteOrderMark.size());
    SectionLine section;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        std::string_view line = takeLine(text);
        if (line.size() > settingsLineLimit)
            return Status::failed(Failure::settings, name + ": line " + std::to_string(lineNumber) +
                                                         " is longer than " +
                                                         std::to_string(settingsLineLimit) +
                                                         " bytes");

        line = trimmed(line);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        const std::size_t written = line.size();
        line = withoutComment(line);
        const bool commentCut = line.size() < written;
        auto unreadable = [&] {
            return Status::failed(Failure::settings, name + ": cannot read line " +
                                                         std::to_string(lineNumber) +
                                                         ": expected [section] or name = value");
        };
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            if (close == std::string_view::npos)
                return unreadable();
            section = {trimmed(line.substr(1, close - 1)), lineNumber};
            if (visit.section)
                visit.section(section);
            continue;
        }
        const std::size_t separator = line.find_first_of("=:");
        if (separator == std::string_view::npos)
            return unreadable();
        const std::string_view key = trimmed(line.substr(0, separator));
        if (key.empty())
            return unreadable();
        if (visit.setting)
            visit.setting(section,
                          {key, trimmed(line.substr(separator + 1)), lineNumber, commentCut});
    }
    return Status::ok();
}

Status readSettingsSection(std::string_view text, const std::string& name, std::string_view section,
                           const SettingTaker& take, bool* sectionFound) {
    auto ours = [&](const SectionLine& header) {
        return header.number != 0 && isSettingName(header.name, section);
    };
    SettingsVisitor visit;
    visit.section = [&](const SectionLine& header) {
        if (ours(header) && sectionFound)
            *sectionFound = true;
    };
    visit.setting = [&](const SectionLine& in, const SettingLine& line) {
        if (ours(in))
            take(line);
    };
    return readSettings(text, name, visit);
}

namespace {

// The owner of a file, as a person knows them: by name where the system
// has one.
std::string ownerWords(uid_t uid) {
    std::vector<char> buffer(std::size_t{16} * 1024);
    constexpr std::size_t largest = std::size_t{1024} * 1024;
    for (;;) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (error == 0 && found && found->pw_name && *found->pw_name)
            return "another user, " + terminalLine(found->pw_name);
        if (error != ERANGE || buffer.size() >= largest)
            return "another user (uid " + std::to_string(uid) + ")";
        buffer.resize(buffer.size() * 2);
    }
}

// Whether the file sets a password anywhere, so that a refusal may say it
// holds one. What cannot be read holds none as far as anyone can tell.
bool holdsAPassword(std::string_view text, const std::string& name) {
    bool found = false;
    SettingsVisitor visit;
    visit.setting = [&](const SectionLine&, const SettingLine& line) {
        if (isSettingName(line.key, "Password") && !line.value.empty())
            found = true;
    };
    (void)readSettings(text, name, visit);
    return found;
}

} // namespace

Status readSettingsFile(const std::filesystem::path& fileName, std::string& text) {
    const std::string name = fileName.string();
    RegularFile file;
    if (Status status = file.open(fileName); !status) {
        std::error_code error;
        if (std::filesystem::symlink_status(fileName, error).type() ==
            std::filesystem::file_type::not_found)
            return Status::failed(
                Failure::settings,
                notInFolderText(fileName) +
                    "; start nuvex-updater in the bot's folder, or write the file there with an "
                    "[UpdateSource] section holding Host, UserName and Password");
        return status;
    }

    // Like ssh with its own files: a password file that someone else owns
    // could have been written by them.
    const struct stat& status = file.status();
    if (status.st_uid != ::geteuid() && status.st_uid != 0)
        return Status::failed(Failure::settings, name + " belongs to " + ownerWords(status.st_uid) +
                                                     "; it must be yours or root's");
    const bool othersMayChange = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool othersMayRead = (status.st_mode & (S_IRGRP | S_IROTH)) != 0;
    if (!othersMayChange && !othersMayRead)
        return file.readAll(settingsSizeLimit, text);

    // Refused either way: whoever may change the file may point the login at
    // a server of theirs and so collect the password from the secret store.
    // The reason only says what the file shows.
    const std::string fix = "; run: chmod 600 " + name;
    std::string bytes;
    const bool holdsOne = file.readAll(settingsSizeLimit, bytes) && holdsAPassword(bytes, name);
    wipe(bytes);
    if (holdsOne)
        return Status::failed(Failure::settings,
                              name + " holds a password but other users may read or change it" +
                                  fix);
    if (othersMayChange)
        return Status::failed(Failure::settings,
                              name +
                                  " may be changed by other users, who could make the check "
                                  "send your password to a server of theirs" +
                                  fix);
    return Status::failed(Failure::settings,
                          name +
                              " may be read by other users, and it must be readable by you "
                              "alone" +
                              fix);
}
