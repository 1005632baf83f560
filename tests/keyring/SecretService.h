#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "support/ChildProcess.h"
#include "support/PrivateSessionBus.h"
#include "support/TemporaryDirectory.h"

// The environment of a desktop session whose home, XDG folders and temporary
// folder all lie under `root`: no display, and a session bus only when
// `busAddress` is given.
Environment sessionEnvironment(const std::filesystem::path& root, const std::string& busAddress);

// A private session bus that can say who holds a bus name.
class SessionBus : public PrivateSessionBus {
public:
    using PrivateSessionBus::PrivateSessionBus;

    bool owns(const std::string& name) const; // whether someone holds the bus name
};

// gnome-keyring-daemon serving the secret service on a bus of its own, its
// keyrings in a fresh home, the login keyring made and unlocked with a test
// password. Both daemons stop when it is destroyed.
class SecretService {
public:
    SecretService();
    ~SecretService();

    const std::filesystem::path& root() const { return directory_.path(); }
    const std::string& busAddress() const { return bus_->address(); }
    Environment environment() const { return sessionEnvironment(root(), busAddress()); }
    // Where the keyring keeps its files, the one place the password may be.
    std::filesystem::path keyringFolder() const { return root() / "data" / "keyrings"; }
    // Items whose attributes hold this service and key, asked over the bus
    // like any other client of the secret service would.
    int countItems(const std::string& service, const std::string& key) const;
    // Locks the login keyring, as the desktop does on a screen lock, and
    // unlocks it again with its password, with no prompt either way.
    void lockLoginKeyring() const;
    void unlockLoginKeyring() const;

private:
    TemporaryDirectory directory_;
    std::unique_ptr<SessionBus> bus_;
    std::unique_ptr<ChildProcess> keyring_;
};

// One secret service for the whole test program, started at first use; this
// process then lives in its session (its environment points there), so the
// session helpers the store starts find it as they would the desktop's.
SecretService& sharedSecretService();
void stopSharedSecretService();

// Makes a folder (and its parents) readable by the owner alone.
void makePrivateFolder(const std::filesystem::path& folder);
