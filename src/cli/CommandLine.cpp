#include "cli/CommandLine.h"

#include <array>
#include <optional>

#include "check/UpdateCheck.h"
#include "transfer/UpdateSourceSettings.h"

namespace {

struct Option {
    std::string_view name;
    ProgramMode mode;
};

constexpr std::array<Option, 5> options{{
    {"--check", ProgramMode::check},
    {"--store-password", ProgramMode::storePassword},
    {"--forget-password", ProgramMode::forgetPassword},
    {"--help", ProgramMode::help},
    {"--version", ProgramMode::version},
}};

std::optional<ProgramMode> modeOf(std::string_view argument) {
    for (const Option& option : options) {
        if (argument == option.name)
            return option.mode;
    }
    return std::nullopt;
}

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
        if (argument == "--notify") {
            notify = true;
            continue;
        }
        const std::optional<ProgramMode> mode = modeOf(argument);
        if (!mode) {
            if (!unknown)
                unknown = argument;
            continue;
        }
        if (chosen && *chosen != *mode)
            return usageError(std::string(chosenName) + " and " + std::string(argument) +
                              " cannot be combined");
        chosen = mode;
        chosenName = argument;
    }
    if (notify && chosen != ProgramMode::check)
        return usageError("--notify works only with --check");
    // Without an option of ours, arguments are a launcher's business, not ours.
    if (!chosen)
        return {};
    if (unknown)
        return usageError("unknown argument '" + std::string(*unknown) + "'");
    return {*chosen, notify, {}};
}

std::string versionText() {
    return "nuvex-updater 1.00\n";
}

std::string helpText() {
    return std::string("Usage: nuvex-updater [--check [--notify] | --store-password |\n"
                       "                     --forget-password | --help | --version]\n"
                       "Tells whether a newer Nuvex bot release is on the bot's update server.\n"
                       "Start it in the bot's folder.\n"
                       "\n"
                       "Without an option the window opens; other arguments are ignored.\n"
                       "  --check    run the update check in the terminal, without a window\n"
                       "             or a display, and print what the window would show\n"
                       "  --notify   with --check: announce a newer version once, by desktop\n"
                       "             notification and the settings file's [Notify] Command\n"
                       "  --store-password   keep the account's password in the desktop's\n"
                       "             secret store (asked without echo, or read from a pipe)\n"
                       "  --forget-password  remove it from the secret store again\n"
                       "  --help     print this help\n"
                       "  --version  print the program's version\n"
                       "\n"
                       "Files in the working directory:\n"
                       "  ") +
           installedVersionFile +
           "            the installed version (read)\n"
           "  " +
           updateSourceSettingsFile +
           "      the update source: Host, UserName, Password (read;\n"
           "                         must be readable by you alone); without Password\n"
           "                         the secret store is asked\n"
           "  " +
           newestVersionFile +
           "      the server's version file (downloaded, then deleted)\n"
           "\n"
           "Exit status of --check:\n"
           "  100  a newer version is on the server (\"Newer Version!\")\n"
           "  0    no newer version (\"Up To Date!\", or the installed one orders after)\n"
           "  1    the check could not tell (\"Unknown Version!\" or \"Unknown!\")\n"
           "  2    usage error\n";
}
