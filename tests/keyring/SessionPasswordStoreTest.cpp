/*
 * Runs a SessionPasswordStore against the shared keyring daemon, and checks passwordEntryName by
 * itself. The keyring outlives each test, so a case that stores an entry also forgets it and uses
 * user names that no other case has. Store results become short words through kindName and lookUp,
 * which lets one string comparison cover both a password and a failure. countItems asks the
 * service directly, for facts the store's own answers cannot show. The EntryName cases compare
 * strings only and never start the service.
 */
#include "keyring/SessionPasswordStore.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "keyring/PasswordEntryName.h"
#include "keyring/SecretService.h"
#include "support/RowName.h"

namespace {

// Rows print as their names in test listings and failures.
using test_rows::PrintTo;

// The short words keep expectations independent of the wording in describe(). A kind without a
// word of its own falls back to its description, so an unexpected failure still explains itself
// when a comparison fails.
std::string kindName(Failure kind) {
    switch (kind) {
    case Failure::none: return "ok";
    case Failure::noStoredEntry: return "noEntry";
    case Failure::noSecretStore: return "noStore";
    case Failure::storeLocked: return "locked";
    case Failure::passwordStore: return "failed";
    default: return std::string(describe(kind));
    }
}

// Every case works on the one keyring of this test program; each uses
// accounts of its own, named after it.
class SecretServiceStore : public ::testing::Test {
protected:
    // The first call starts the daemon and points this process's environment at it, which has to
    // happen before a test uses the store. Later calls hand back the same service, so the pointer
    // is borrowed and not freed here.
    void SetUp() override { service_ = &sharedSecretService(); }

    static PasswordAccount account(const std::string& userName,
                                   const std::string& host = "ftp.example.org", int port = 21) {
        return PasswordAccount{userName, host, port};
    }
    // Gives the password itself, or the failure word in parentheses, so a missing entry reads
    // "(noEntry)". A test password must not have that form, or the two outcomes would look alike.
    std::string lookUp(const PasswordAccount& account) {
        const Result<Secret> password = store_.lookUp(account);
        return password ? std::string(password->view())
                        : "(" + kindName(password.status().kind()) + ")";
    }

    SecretService* service_ = nullptr;
    // Built with the fixture, so before SetUp runs; in the first test the service may not be up
    // yet at that moment.
    SessionPasswordStore store_;
};

TEST_F(SecretServiceStore, IsAvailable) {
    const Status result = store_.checkAvailable();
    EXPECT_TRUE(result) << result.reason();
}

// One account and a password that must come back byte for byte.
struct RoundTripRow {
    const char* name;
    PasswordAccount account;
    std::string password;
};

class StoreRoundTrip : public SecretServiceStore,
                       public ::testing::WithParamInterface<RoundTripRow> {};

TEST_P(StoreRoundTrip, StoresLooksUpAndForgets) {
    const RoundTripRow& row = GetParam();
    // The entry must be absent at the start; otherwise a leftover from another case on the shared
    // keyring could pass for the one stored below.
    ASSERT_EQ(lookUp(row.account), "(noEntry)");

    const Status stored = store_.store(row.account, row.password);
    ASSERT_TRUE(stored) << stored.reason();
    EXPECT_EQ(lookUp(row.account), row.password);

    // Forgetting is part of what is tested and also leaves the keyring as the case found it.
    const Status forgotten = store_.forget(row.account);
    ASSERT_TRUE(forgotten) << forgotten.reason();
    EXPECT_EQ(lookUp(row.account), "(noEntry)");
}

// The rows pick values that quoting, trimming or splitting could damage: an "@" inside the user
// name, colons in the host, spaces at both ends, quotes and a backslash. In the byte escapes, a
// hex escape runs on through following hex digits, so a letter from a to f must not come directly
// after one.
INSTANTIATE_TEST_SUITE_P(
    Rows, StoreRoundTrip,
    ::testing::Values(
        RoundTripRow{"plain", {"plain", "ftp.example.org", 21}, "s3cret"},
        RoundTripRow{"otherPort", {"otherPort", "ftp.example.org", 2121}, "s3cret"},
        RoundTripRow{"userNameWithAt", {"bot@home", "ftp.example.org", 21}, "s3cret"},
        RoundTripRow{"ipv6Host", {"ipv6Host", "::1", 21}, "s3cret"},
        RoundTripRow{"nonAsciiPassword",
                     {"nonAscii", "ftp.example.org", 21},
                     "p\xC3\xA4sswort \xE2\x9C\x93"},
        RoundTripRow{"quotesAndSpaces", {"quotes", "ftp.example.org", 21}, " a \"b\" 'c' \\d "}),
    RowName());

// Two accounts that differ in just the part the row is named after, so a key that ignored that
// part would make them collide.
struct NeighbourRow {
    const char* name;
    PasswordAccount first;
    PasswordAccount second;
};

class NeighbouringAccounts : public SecretServiceStore,
                             public ::testing::WithParamInterface<NeighbourRow> {};

TEST_P(NeighbouringAccounts, KeepPasswordsApart) {
    const NeighbourRow& row = GetParam();
    ASSERT_TRUE(store_.store(row.first, "first-password"));
    ASSERT_TRUE(store_.store(row.second, "second-password"));
    // Read only after both are stored: if the accounts shared an entry, the second store would
    // have overwritten "first-password".
    EXPECT_EQ(lookUp(row.first), "first-password");
    EXPECT_EQ(lookUp(row.second), "second-password");

    // Removing one account must not take its neighbour along, which a search by too few attributes
    // would do.
    ASSERT_TRUE(store_.forget(row.second));
    EXPECT_EQ(lookUp(row.first), "first-password");
    ASSERT_TRUE(store_.forget(row.first));
}

INSTANTIATE_TEST_SUITE_P(Rows, NeighbouringAccounts,
                         ::testing::Values(NeighbourRow{"userName",
                                                        {"neighbourA", "ftp.example.org", 21},
                                                        {"neighbourB", "ftp.example.org", 21}},
                                           NeighbourRow{"host",
                                                        {"neighbourHost", "ftp.example.org", 21},
                                                        {"neighbourHost", "ftp.example.net", 21}},
                                           NeighbourRow{"port",
                                                        {"neighbourPort", "ftp.example.org", 21},
                                                        {"neighbourPort", "ftp.example.org", 990}}),
                         RowName());

// Two spellings of one host that must lead to the same entry.
struct SpellingRow {
    const char* name;
    PasswordAccount storedAs;
    PasswordAccount lookedUpAs;
};

class HostSpelling : public SecretServiceStore,
                     public ::testing::WithParamInterface<SpellingRow> {};

TEST_P(HostSpelling, FindsTheSameEntry) {
    const SpellingRow& row = GetParam();
    ASSERT_TRUE(store_.store(row.storedAs, "spelled"));
    EXPECT_EQ(lookUp(row.lookedUpAs), "spelled");
    // Forgets through the other spelling, then looks up the stored one, so the match is shown in
    // both directions.
    ASSERT_TRUE(store_.forget(row.lookedUpAs));
    EXPECT_EQ(lookUp(row.storedAs), "(noEntry)");
}

// Each row has its own user name because the first two hosts both come down to ftp.example.org:21
// and would otherwise share an entry.
INSTANTIATE_TEST_SUITE_P(Rows, HostSpelling,
                         ::testing::Values(SpellingRow{"upperCase",
                                                       {"spelling1", "FTP.Example.ORG", 21},
                                                       {"spelling1", "ftp.example.org", 21}},
                                           SpellingRow{"trailingDot",
                                                       {"spelling2", "ftp.example.org.", 21},
                                                       {"spelling2", "ftp.example.org", 21}},
                                           SpellingRow{"bracketedIpv6",
                                                       {"spelling3", "[::1]", 21},
                                                       {"spelling3", "::1", 21}}),
                         RowName());

TEST_F(SecretServiceStore, StoringAgainReplacesTheOneEntry) {
    const PasswordAccount replaced = account("replaced");
    ASSERT_TRUE(store_.store(replaced, "old"));
    ASSERT_TRUE(store_.store(replaced, "new"));
    EXPECT_EQ(lookUp(replaced), "new");
    // lookUp returns a single password and could not reveal an old duplicate beside the new one,
    // so the items are counted in the service.
    EXPECT_EQ(service_->countItems("nuvex-updater", "replaced@ftp.example.org:21"), 1);
    ASSERT_TRUE(store_.forget(replaced));
}

// Other clients of the secret service (the desktop's password manager) find
// the entry under the program's name and the account's key.
TEST_F(SecretServiceStore, EntryIsFiledUnderTheProgramAndAccount) {
    // A port other than 21 shows that the key carries the account's own port.
    const PasswordAccount filed = account("filed", "ftp.example.org", 2121);
    ASSERT_TRUE(store_.store(filed, "filed-password"));
    EXPECT_EQ(service_->countItems("nuvex-updater", "filed@ftp.example.org:2121"), 1);
    ASSERT_TRUE(store_.forget(filed));
    EXPECT_EQ(service_->countItems("nuvex-updater", "filed@ftp.example.org:2121"), 0);
}

TEST_F(SecretServiceStore, MissingEntryIsNoEntryNotAFailure) {
    const PasswordAccount never = account("neverStored");
    const Status lookedUp = store_.lookUp(never).status();
    EXPECT_EQ(kindName(lookedUp.kind()), "noEntry");
    EXPECT_NE(lookedUp.reason().find("neverStored@ftp.example.org:21"), std::string::npos)
        << lookedUp.reason();

    const Status forgotten = store_.forget(never);
    EXPECT_EQ(kindName(forgotten.kind()), "noEntry");
}

// A password the store must turn down, with a piece of the reason it must give.
struct RefusedRow {
    const char* name;
    PasswordAccount account;
    std::string password;
    std::string reasonPart;
};

class RefusedStore : public SecretServiceStore, public ::testing::WithParamInterface<RefusedRow> {};

// The account comes from the settings reader, which refuses what would not
// make a sound entry name; the password comes from the terminal or a pipe.
TEST_P(RefusedStore, StoresNothingAndNamesNoPassword) {
    const RefusedRow& row = GetParam();
    const Status stored = store_.store(row.account, row.password);
    ASSERT_EQ(kindName(stored.kind()), "failed");
    EXPECT_NE(stored.reason().find(row.reasonPart), std::string::npos) << stored.reason();
    // Searching for an empty string succeeds at position 0, so this check would fail for the
    // emptyPassword row whatever the reason said.
    if (!row.password.empty()) {
        EXPECT_EQ(stored.reason().find(row.password), std::string::npos);
    }
    // The refusal must come before anything is written, so the account still has no entry.
    EXPECT_EQ(kindName(store_.lookUp(row.account).status().kind()), "noEntry");
}

// The bytes FF and FE never occur in valid UTF-8, so the second password cannot be read as text.
INSTANTIATE_TEST_SUITE_P(
    Rows, RefusedStore,
    ::testing::Values(
        RefusedRow{"emptyPassword", {"refused1", "ftp.example.org", 21}, "", "empty password"},
        RefusedRow{"notUtf8", {"refused2", "ftp.example.org", 21}, "bad\xFF\xFEpass", "UTF-8"}),
    RowName());

// The window keeps painting only if the store lets the caller's wait run the
// events while the helper works; a store that waited on its own would freeze
// the window.
TEST_F(SecretServiceStore, WaitsThroughTheCallersWait) {
    int slices = 0;
    // Adds one for each slice that ends with the helper still working and one more when it
    // finishes: done on the third call gives 3, done on the first gives 1. Any use of this wait
    // therefore leaves slices above zero, however fast the helper is.
    SessionPasswordStore store([&](const FinishedWithin& finishedWithin) {
        while (!finishedWithin(std::chrono::milliseconds(10)))
            ++slices;
        ++slices;
    });
    const PasswordAccount waited = account("waited");
    ASSERT_TRUE(store.store(waited, "waited-password"));
    EXPECT_GT(slices, 0);
    // Reset so that the lookup has to prove its own use of the wait and cannot pass on the count
    // left by store.
    slices = 0;
    const Result<Secret> password = store.lookUp(waited);
    ASSERT_TRUE(password) << password.status().reason();
    EXPECT_EQ(*password, "waited-password");
    EXPECT_GT(slices, 0);
    ASSERT_TRUE(store.forget(waited));
}

// An account and the exact key expected for it, the same form that countItems searches for above.
struct EntryNameRow {
    const char* name;
    PasswordAccount account;
    std::string entry;
};

class EntryName : public ::testing::TestWithParam<EntryNameRow> {};

TEST_P(EntryName, NamesUserHostAndPort) {
    EXPECT_EQ(passwordEntryName(GetParam().account), GetParam().entry);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EntryName,
    ::testing::Values(
        EntryNameRow{"plain", {"nuvex", "ftp.example.org", 21}, "nuvex@ftp.example.org:21"},
        EntryNameRow{"port", {"nuvex", "ftp.example.org", 990}, "nuvex@ftp.example.org:990"},
        EntryNameRow{"hostCase", {"Nuvex", "FTP.Example.org", 21}, "Nuvex@ftp.example.org:21"},
        EntryNameRow{"trailingDot", {"nuvex", "ftp.example.org.", 21}, "nuvex@ftp.example.org:21"},
        EntryNameRow{"ipv4", {"nuvex", "127.0.0.1", 21}, "nuvex@127.0.0.1:21"},
        EntryNameRow{"ipv6", {"nuvex", "::1", 21}, "nuvex@[::1]:21"},
        EntryNameRow{"ipv6Bracketed", {"nuvex", "[FE80::1]", 21}, "nuvex@[fe80::1]:21"}),
    RowName());

} // namespace
