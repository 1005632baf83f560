#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/Status.h"

// The FTP account a stored password belongs to.
struct PasswordAccount {
    std::string userName;
    std::string host;
    int port = 21;
};

// Outcome of a password store operation. Callers decide on the kind: "no store"
// sends them back to the settings file, "no entry" only means nothing is stored
// for this account, "locked" that the store holds back its entries until the
// user unlocks it, so nothing can be said about them. The reason is one line for a person and never
// holds the password.
class [[nodiscard]] PasswordStoreResult {
public:
    enum class Kind { ok, noEntry, noStore, locked, failed };

    static PasswordStoreResult ok() { return PasswordStoreResult{Kind::ok, {}}; }
    static PasswordStoreResult noEntry(std::string reason) {
        return PasswordStoreResult{Kind::noEntry, std::move(reason)};
    }
    static PasswordStoreResult noStore(std::string reason) {
        return PasswordStoreResult{Kind::noStore, std::move(reason)};
    }
    static PasswordStoreResult locked(std::string reason) {
        return PasswordStoreResult{Kind::locked, std::move(reason)};
    }
    static PasswordStoreResult failed(std::string reason) {
        return PasswordStoreResult{Kind::failed, std::move(reason)};
    }

    Kind kind() const { return kind_; }
    bool isOk() const { return kind_ == Kind::ok; }
    explicit operator bool() const { return isOk(); }
    const std::string& reason() const { return reason_; }
    Status status() const {
        return isOk() ? Status::ok() : Status::failed(Failure::passwordStore, reason_);
    }

private:
    PasswordStoreResult(Kind kind, std::string reason)
        : kind_(kind)
        , reason_(std::move(reason)) {
        if (kind_ != Kind::ok && reason_.empty())
            reason_ = "unknown failure";
    }

    Kind kind_;
    std::string reason_;
};

// Passwords kept outside the settings file, one per account. Every call blocks
// until the store answered or its time limit ran out.
class PasswordStore {
public:
    // Same shape as the transfer's wait: `finishedWithin(slice)` waits at most
    // `slice` and returns true once the operation is over (answered, or given
    // up at its limit); a wait calls it until then, doing whatever it must in
    // between (a window keeps painting).
    using FinishedWithin = std::function<bool(std::chrono::milliseconds slice)>;
    using Wait = std::function<void(const FinishedWithin& finishedWithin)>;

    virtual ~PasswordStore() = default;

    // Whether a store is there at all; noStore when there is none to ask.
    virtual PasswordStoreResult checkAvailable() = 0;

    // Leaves `password` untouched unless the result is ok.
    virtual PasswordStoreResult lookUp(const PasswordAccount& account, std::string& password) = 0;

    // Replaces what was stored for the account.
    virtual PasswordStoreResult store(const PasswordAccount& account,
                                      std::string_view password) = 0;

    // noEntry when nothing was stored for the account.
    virtual PasswordStoreResult forget(const PasswordAccount& account) = 0;
};
