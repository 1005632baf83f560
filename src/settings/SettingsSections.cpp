#include "settings/SettingsSections.h"

#include <algorithm>
#include <iterator>

#include "core/TerminalText.h"

namespace {

const KnownSection* knownSection(std::string_view name) {
    for (const KnownSection& section : knownSections) {
        if (isSettingName(name, section.name))
            return &section;
    }
    return nullptr;
}

// The known section that a key other than `section`'s belongs to, and its
// key as the program spells it.
std::pair<const KnownSection*, std::string_view> homeOf(std::string_view key,
                                                        std::string_view section) {
    for (const KnownSection& other : knownSections) {
        if (isSettingName(other.name, section))
            continue;
        for (std::string_view known : other.keys) {
            if (isSettingName(key, known))
                return {&other, known};
        }
    }
    return {nullptr, {}};
}

// A section's name as written, in its brackets and through the one cleaner;
// a header is no place for a password, but one written there is not repeated.
std::string shownSection(std::string_view name, std::span<const std::string> secrets) {
    constexpr std::size_t longestShown = 64;
    if (sharesASecret(name, secrets))
        return "(not shown, as it may hold the password)";
    return "[" + terminalLine(name, longestShown) + "]";
}

// The known section that `written` most likely stands for; none when it is
// known itself or like none.
const KnownSection* likeliestSection(std::string_view written) {
    if (knownSection(written))
        return nullptr;
    const KnownSection* likeliest = nullptr;
    for (const KnownSection& section : knownSections) {
        if (isLikelyMeant(written, section.name) &&
            (!likeliest ||
             keyDistance(written, section.name) < keyDistance(written, likeliest->name)))
            likeliest = &section;
    }
    return likeliest;
}

// The settings of a file whose lines could be read up to a point: a reader
// that fails says why itself.
void visitAll(std::string_view text, const SettingsVisitor& visit) {
    (void)readSettings(text, {}, visit);
}

} // namespace

std::string unknownKeyNotice(const std::string& name, std::string_view section,
                             const UnknownKey& unknown, std::span<const std::string_view> known,
                             std::span<const std::string> secrets) {
    const std::string where = name + " line " + std::to_string(unknown.line) + ": ";
    if (const auto [home, key] = homeOf(unknown.key, section); home)
        return where + std::string(key) + " belongs in [" + std::string(home->name) + "], not [" +
               std::string(section) + "], and is ignored here; move it into the [" +
               std::string(home->name) + "] section";
    std::string notice = where + "unknown key " + shownKey(unknown.key, secrets) + " in [" +
                         std::string(section) + "], ignored";
    // The nearest of the keys it likely stands for, not the nearest of all:
    // "Pass" is nearer to Port, but Password cut short.
    std::vector<std::string_view> likely;
    std::copy_if(known.begin(), known.end(), std::back_inserter(likely),
                 [&](std::string_view key) { return isLikelyMeant(unknown.key, key); });
    if (const std::string_view nearest = nearestKey(unknown.key, likely); !nearest.empty())
        notice += " (did you mean " + std::string(nearest) + "?)";
    return notice;
}

std::vector<std::string> repeatedKeyNotices(std::string_view text, const std::string& name,
                                            std::string_view section) {
    const KnownSection* known = knownSection(section);
    if (!known)
        return {};
    std::vector<std::vector<std::size_t>> lines(known->keys.size());
    (void)readSettingsSection(text, {}, section, [&](const SettingLine& line) {
        for (std::size_t i = 0; i < known->keys.size(); ++i) {
            if (isSettingName(line.key, known->keys[i]))
                lines[i].push_back(line.number);
        }
    });
    std::vector<std::pair<std::size_t, std::string>> notices; // by the line that counts
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::vector<std::size_t>& given = lines[i];
        if (given.size() < 2)
            continue;
        std::string notice = name + ": [" + std::string(known->name) + "] ";
        notice += known->keys[i];
        notice += " is given on lines ";
        for (std::size_t n = 0; n < given.size(); ++n) {
            if (n > 0)
                notice += n + 1 == given.size() ? " and " : ", ";
            notice += std::to_string(given[n]);
        }
        notice += "; the last one, on line ";
        notice += std::to_string(given.back());
        notice += ", counts";
        notices.emplace_back(given.back(), std::move(notice));
    }
    std::sort(notices.begin(), notices.end());
    std::vector<std::string> said;
    said.reserve(notices.size());
    for (auto& [line, notice] : notices)
        said.push_back(std::move(notice));
    return said;
}

std::vector<std::string> unknownSectionNotices(std::string_view text, const std::string& name,
                                               std::span<const std::string> secrets) {
    std::vector<std::string> notices;
    SettingsVisitor visit;
    visit.section = [&](const SectionLine& header) {
        if (knownSection(header.name))
            return;
        std::string notice = name + " line " + std::to_string(header.number) +
                             ": unknown section " + shownSection(header.name, secrets) +
                             ", ignored with its settings";
        if (const KnownSection* likeliest = likeliestSection(header.name))
            notice += " (did you mean [" + std::string(likeliest->name) + "]?)";
        notices.push_back(std::move(notice));
    };
    visitAll(text, visit);
    return notices;
}

std::string keyElsewhereWords(std::string_view text, std::string_view section, std::string_view key,
                              std::span<const std::string> secrets) {
    std::string words;
    SettingsVisitor visit;
    visit.setting = [&](const SectionLine& in, const SettingLine& line) {
        if (!isSettingName(line.key, key) || (in.number != 0 && isSettingName(in.name, section)))
            return;
        // The last such line, as the last one of a key counts.
        words = "; line " + std::to_string(line.number) + " holds " + std::string(key) +
                (in.number == 0 ? " above any section" : " in " + shownSection(in.name, secrets)) +
                ": move it below the [" + std::string(section) + "] line";
    };
    visitAll(text, visit);
    return words;
}

std::string sectionMisspellingWords(std::string_view text, std::string_view section,
                                    std::span<const std::string> secrets) {
    std::string words;
    SettingsVisitor visit;
    visit.section = [&](const SectionLine& header) {
        const KnownSection* likeliest = likeliestSection(header.name);
        if (!words.empty() || !likeliest || likeliest != knownSection(section))
            return;
        words = "; line " + std::to_string(header.number) + " is the section " +
                shownSection(header.name, secrets) + ": did you mean [" + std::string(section) +
                "]?";
    };
    visitAll(text, visit);
    return words;
}
