/*
 * Stores or removes an account's password in the desktop's secret store and gives the outcome as
 * an exit code, 0 or 1. The two run functions build a SessionPasswordStore with the time limit and
 * pass it on, with the standard streams, to the functions that do the work on whatever store and
 * streams they are given. Failures end in one shared refusal written to the error stream.
 */
#include "keyring/PasswordCommands.h"

#include <algorithm>
#include <iostream>
#include <unistd.h>

#include "core/Secret.h"
#include "core/TerminalText.h"
#include "keyring/PasswordEntryName.h"
#include "keyring/SessionPasswordStore.h"
#include "keyring/TerminalPassword.h"
#include "session/SessionProtocol.h"
#include "settings/UpdateSourceSettings.h"

namespace {

std::string theStore() {
    return std::string("the desktop's secret store (service \"") + session::passwordServiceName +
           "\")";
}

// The user name and host come from the settings file: through the one cleaner.
std::string shownEntryName(const PasswordAccount& account) {
    return terminalLine(passwordEntryName(account));
}

std::string whereStored(const PasswordAccount& account) {
    return shownEntryName(account) + " in " + theStore();
}

int refuse(std::ostream& err, std::string_view action, const Status& status) {
    err << "nuvex-updater: cannot " << action << " the password: " << status.reason();
    if (status.kind() == Failure::noSecretStore)
        err << ". Without a secret store the password belongs in " << updateSourceSettingsFile
            << " (Password = ..., readable by you alone: chmod 600)";
    err << '\n';
    return 1;
}

} // namespace

int storePasswordCommand(PasswordStore& store, const PasswordAccount& account, int inputFd,
                         std::ostream& out, std::ostream& err, bool settingsHoldPassword) {
    // Asked first, so nobody types a password only to hear it has nowhere to go.
    if (Status available = store.checkAvailable(); !available)
        return refuse(err, "store", available);
    // Stored all the same: the line may be about to go.
    if (settingsHoldPassword)
        err << "nuvex-updater: warning: " << updateSourceSettingsFile
            << " holds a Password, which every check uses instead of the stored one;"
               " remove that line to use the secret store\n"
            << std::flush;

    // The prompt shows the cleaned entry name, with '?' for a control byte, while the store gets
    // the account unaltered.
    const Result<Secret> password =
        readPassword(inputFd, "Password for " + shownEntryName(account) + ": ");
    if (!password)
        return refuse(err, "store", password.status());
    // The view points into the Secret's own buffer, so no further copy is made here, and the
    // Secret wipes that buffer on whichever return follows.
    const Status stored = store.store(account, password->view());
    if (!stored)
        return refuse(err, "store", stored);
    out << "Stored the password of " << whereStored(account) << ".\n" << std::flush;
    return 0;
}

int forgetPasswordCommand(PasswordStore& store, const PasswordAccount& account, std::ostream& out,
                          std::ostream& err) {
    const Status forgotten = store.forget(account);
    switch (forgotten.kind()) {
    case Failure::none:
        out << "Removed the password of " << shownEntryName(account) << " from " << theStore()
            << ".\n"
            << std::flush;
        return 0;
    // A missing entry counts as success: there is no password left either way, so a repeated run
    // that finds none still returns 0.
    case Failure::noStoredEntry:
        out << "Nothing to remove: no password of " << whereStored(account) << ".\n" << std::flush;
        return 0;
    default: break;
    }
    return refuse(err, "forget", forgotten);
}

int runStorePasswordCommand(const PasswordAccount& account, bool settingsHoldPassword,
                            std::chrono::milliseconds limit) {
    SessionPasswordStore store({}, limit);
    return storePasswordCommand(store, account, STDIN_FILENO, std::cout, std::cerr,
                                settingsHoldPassword);
}

int runForgetPasswordCommand(const PasswordAccount& account, std::chrono::milliseconds limit) {
    SessionPasswordStore store({}, limit);
    return forgetPasswordCommand(store, account, std::cout, std::cerr);
}
