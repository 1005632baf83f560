/*
 * Turns the argument words into one CommandLine: a mode, the notify flag and, for a usage error,
 * its text. parseCommandLine looks each word up through modeOf and gathers what it finds in one
 * pass, then judges unknown words and --notify once all words are seen, so their order matters
 * little. The help text states the same rules in prose, so a change to the parser or the option
 * table needs a matching change there.
 */
#include "cli/CommandLine.h"

#include <array>
#include <optional>

#include "check/UpdateCheck.h"
#include "core/TerminalText.h"
#include "settings/UpdateSourceSettings.h"

namespace {

// One spelling and the mode it selects; two spellings may share a mode, as --help and -h do.
struct Option {
    std::string_view name;
    ProgramMode mode;
};

// --notify has no row because it modifies a check instead of choosing a mode. The size must match
// the rows: a larger one would leave an entry with an empty name, which an empty argument would
// then match.
constexpr std::array<Option, 7> options{{
    {"--check", ProgramMode::check},
    {"--store-password", ProgramMode::storePassword},
    {"--forget-password", ProgramMode::forgetPassword},
    {"--help", ProgramMode::help},
    {"-h", ProgramMode::help},
    {"--version", ProgramMode::version},
    {"-V", ProgramMode::version},
}};

// The whole word must match, case included, so --Check and --check=1 both give nullopt and count
// as unknown.
std::optional<ProgramMode> modeOf(std::string_view argument) {
    for (const Option& option : options) {
        if (argument == option.name)
            return option.mode;
    }
    return std::nullopt;
}

// The text carries neither the program's name nor a line end, as main.cpp adds both when it prints
// the error.
CommandLine usageError(std::string error) {
    return {ProgramMode::usageError, false, std::move(error) + " (try --help)"};
}

} // namespace

CommandLine parseCommandLine(std::span<const std::string_view> arguments) {
    std::optional<ProgramMode> chosen;
    std::string_view chosenName;
    std::optional<std::string_view> unknown;
    bool notify = false;
    for (std::string_view argument : arguments) {
        // Taken before the table lookup, and valid on either side of --check; repeating it changes
        // nothing.
        if (argument == "--notify") {
            notify = true;
            continue;
        }
        const std::optional<ProgramMode> mode = modeOf(argument);
        if (!mode) {
            // Keeps the first unknown word, except that a word with a dash replaces a plain one.
            // For "notes.txt --chek" the error names --chek; if notes.txt stayed, the mistyped
            // option would pass unnoticed as a launcher's word.
            if (!unknown || (argument.starts_with('-') && !unknown->starts_with('-')))
                unknown = argument;
            continue;
        }
        // Modes are compared, not spellings: "--help -h" is accepted, while "--check --version" is
        // refused. This returns at once, so a conflict is reported ahead of an unknown word met
        // earlier.
        if (chosen && *chosen != *mode)
            return usageError(terminalLine(chosenName) + " and " + terminalLine(argument) +
                              " cannot be combined");
        chosen = mode;
        chosenName = argument;
    }
    // Without an option of ours, words are a launcher's business (a file it
    // passes, say), but an option we do not know is a mistake to point out.
    if (unknown && (chosen || unknown->starts_with('-')))
        return usageError("unknown argument '" + terminalLine(*unknown) + "'");
    // An empty optional is unequal to any mode, so --notify alone is refused here just like
    // --notify with --help.
    if (notify && chosen != ProgramMode::check)
        return usageError("--notify works only with --check");
    // Reached with no arguments or with plain words alone, which are dropped.
    if (!chosen)
        return {};
    return {*chosen, notify, {}};
}

std::string versionText() {
    return "nuvex-updater 1.00\n";
}

// File names and the newer-version status come from the constants the program uses, so the text
// follows them. The spaces after each name are fixed, however, so a name of another length shifts
// its column. The leading std::string is needed because two plain literals cannot be joined with
// +.
std::string helpText() {
    return std::string("Usage: nuvex-updater [--check [--notify] | --store-password |\n"
                       "                     --forget-password | --help | --version]\n"
                       "Tells whether a newer Nuvex bot release is on the bot's update server.\n"
                       "Start it in the bot's folder.\n"
                       "\n"
                       "Without an option the window opens and ignores other words; an unknown\n"
                       "option (a word starting with -) is a usage error, and so is any other\n"
                       "argument once an option is given.\n"
                       "  --check            run the update check in the terminal, without a\n"
                       "                     window or a display, and print what the window\n"
                       "                     shows (its two download boxes only once the file\n"
                       "                     has arrived)\n"
                       "  --notify           with --check: announce a newer version once, by\n"
                       "                     desktop notification and the settings file's\n"
                       "                     [Notify] Command; also, once each, a day of\n"
                       "                     failed checks and the next check that works\n"
                       "                     (Command gets these with TellFailures = yes)\n"
                       "  --store-password   keep the account's password in the desktop's\n"
                       "                     secret store (asked without echo, or read from\n"
                       "                     a pipe)\n"
                       "  --forget-password  remove it from the secret store again\n"
                       "  -h, --help         print this help\n"
                       "  -V, --version      print the program's version\n"
                       "\n"
                       "Files in the working directory:\n"
                       "  ") +
           installedVersionFile +
           "            the installed version (read): the first field of\n"
           "                         its first line, a number such as 6.7\n"
           "  " +
           updateSourceSettingsFile +
           "      the settings (read; no one else may read or change it)\n"
           "  " +
           newestVersionFile +
           "      the server's version file (downloaded, then deleted,\n"
           "                         by the window; --check keeps its copy in memory)\n"
           "\n"
           "Settings in " +
           updateSourceSettingsFile +
           ", one per line as Key = value:\n"
           "  [UpdateSource]\n"
           "  Host      the update server's name or IP address, without ftp:// or :port\n"
           "  Port      its FTP port (default 21, or 990 with Tls = implicit)\n"
           "  UserName  the FTP account\n"
           "  Password  its password, quotes included (none: the secret store is asked)\n"
           "  Tls       off (default), required (FTP over TLS after AUTH TLS) or implicit\n"
           "            (TLS from the first byte)\n"
           "  CaFile    certificates to trust instead of the system's (with Tls), a path\n"
           "            relative to this folder unless it starts with /\n"
           "  Mode      passive (default) or active (the server connects back for the data)\n"
           "  [Notify]\n"
           "  Command   with --notify: a program's absolute path, run with the new version\n"
           "            (no arguments: for those, name a script that runs it with them)\n"
           "  TellFailures  yes: with --notify, also run Command as Command --failing\n"
           "            REASON once the checks have failed for a day without a break,\n"
           "            and as Command --working once one works again (default no)\n"
           "\n"
           "Exit status of --check:\n"
           "  " +
           std::to_string(newerVersionStatus) +
           "  a newer version is on the server (\"Newer Version!\")\n"
           "  0    no newer version (\"Up To Date!\", or the installed one orders after)\n"
           "  1    the check could not tell (\"Unknown Version!\" or \"Unknown!\")\n"
           "  2    usage error\n";
}
