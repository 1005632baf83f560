#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/SettingsFile.h"
#include "settings/UpdateSourceSettings.h"

// The keys of [Notify], which src/notify reads.
inline constexpr std::string_view notifyKeys[] = {"Command", "TellFailures"};

// The sections of the settings file and their keys: what the program knows,
// and so what a misspelt or misplaced name most likely stands for.
struct KnownSection {
    std::string_view name;
    std::span<const std::string_view> keys;
};
inline constexpr KnownSection knownSections[] = {{"UpdateSource", updateSourceKeys},
                                                 {"Notify", notifyKeys}};

// The notice for a key the program does not know, which it ignores so that a
// newer program's file still works: "nuvex-updater.ini line 3: unknown key
// "Colour" in [UpdateSource], ignored", with the known key it most likely
// stands for. A key of another section is named with the section it belongs in.
std::string unknownKeyNotice(const std::string& name, std::string_view section,
                             const UnknownKey& unknown, std::span<const std::string_view> known,
                             std::span<const std::string> secrets);

// A notice for each key of `section` that is given more than once, naming its
// lines and the one that counts: the last.
std::vector<std::string> repeatedKeyNotices(std::string_view text, const std::string& name,
                                            std::string_view section);

// A notice for each section the program does not know, ignored with its
// settings, with the known one it most likely stands for. One reader of the
// file says these, so that a check says them once.
std::vector<std::string> unknownSectionNotices(std::string_view text, const std::string& name,
                                               std::span<const std::string> secrets);

// For the reason a missing key of `section` gives: "; line 7 holds Host in
// [Notify]: move it below the [UpdateSource] line" where the file has it
// elsewhere, nothing otherwise.
std::string keyElsewhereWords(std::string_view text, std::string_view section, std::string_view key,
                              std::span<const std::string> secrets);

// For the reason a missing section gives: "; line 1 is the section [Update
// Source]: did you mean [UpdateSource]?" where one likely stands for it.
std::string sectionMisspellingWords(std::string_view text, std::string_view section,
                                    std::span<const std::string> secrets);
