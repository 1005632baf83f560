#pragma once

#include <chrono>
#include <iosfwd>

#include "core/RequestTimeout.h"
#include "keyring/PasswordStore.h"

// --store-password: asks for the password on `inputFd` (without echo when it is
// a terminal) and stores it for the account, saying where on `out` in one line.
// 0 when stored, 1 otherwise, with the reason on `err`. When the settings file
// holds a password too, `err` first gets a warning that the file's one wins.
int storePasswordCommand(PasswordStore& store, const PasswordAccount& account, int inputFd,
                         std::ostream& out, std::ostream& err, bool settingsHoldPassword = false);

// --forget-password: removes the account's password from the store. 0 also
// when none was stored, since the outcome is the same.
int forgetPasswordCommand(PasswordStore& store, const PasswordAccount& account, std::ostream& out,
                          std::ostream& err);

// The two commands on the process's terminal (standard input, output, error)
// with the desktop's secret store, through the session helper. The password
// is read here and reaches the helper on its standard input only.
// `settingsHoldPassword`: the settings file has a Password line of its own.
int runStorePasswordCommand(const PasswordAccount& account, bool settingsHoldPassword,
                            std::chrono::milliseconds limit = requestTimeout);
int runForgetPasswordCommand(const PasswordAccount& account,
                             std::chrono::milliseconds limit = requestTimeout);
