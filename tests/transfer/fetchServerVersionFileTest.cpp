/*
 * Checks the exact calls fetchServerVersionFile makes on a transfer, with ScriptedTransfer
 * recording them instead of talking to a server. The order is part of the contract: first the
 * settings are checked for gaps, then the properties are set, and the GET goes out last. A failure
 * at any of the first two stages must end the fetch there, so nothing later appears in the record.
 */
#include <gtest/gtest.h>

#include "support/ScriptedTransfer.h"
#include "transfer/ServerVersionRetrieval.h"

namespace {

// A complete set with defaults for the rest, which is where port 21, Tls off and the empty CaFile
// in the expected calls come from.
UpdateSourceSettings settings() {
    UpdateSourceSettings s;
    s.host = "ftp.nuvex.example";
    s.userName = "owner";
    s.password = "secret";
    return s;
}

// How to reach the server, then the four properties every transfer sets, in
// their order, then the GET with the exact operation text.
const std::vector<std::string> oneFetch = {
    "RemotePort=21",     "Tls=off",
    "CaFile=",           "Mode=passive",
    "Protocol=2",        "URL=ftp.nuvex.example",
    "UserName=owner",    "Password=(set)",
    "MemoryCopy=(none)", "Execute(GET public_html/version.ver newestversion.ver)",
};

TEST(fetchServerVersionFile, setsEveryPropertyAnewOnEachCall) {
    ScriptedTransfer Inet1;
    ASSERT_TRUE(fetchServerVersionFile(Inet1, settings()));
    ASSERT_TRUE(closeTransfer(Inet1));
    ASSERT_TRUE(fetchServerVersionFile(Inet1, settings()));

    // Ten calls, the Close, then the same ten again: the second fetch may not rely on what the
    // first one left set.
    std::vector<std::string> expected = oneFetch;
    expected.push_back("Execute(Close)");
    expected.insert(expected.end(), oneFetch.begin(), oneFetch.end());
    EXPECT_EQ(Inet1.calls, expected);
    // The record shows the password only as "(set)", so its value is checked apart.
    EXPECT_EQ(Inet1.lastPassword, "secret");
}

struct MissingCase {
    const char* name;
    // A plain function pointer is enough, as the lambdas in the rows capture nothing.
    void (*clear)(UpdateSourceSettings& settings);
};

class MissingSetting : public ::testing::TestWithParam<MissingCase> {};

TEST_P(MissingSetting, failsBeforeAnythingIsSet) {
    ScriptedTransfer Inet1;
    UpdateSourceSettings incomplete = settings();
    GetParam().clear(incomplete);
    const Status status = fetchServerVersionFile(Inet1, incomplete);
    EXPECT_EQ(status.kind(), Failure::missingSetting) << status.reason();
    // An incomplete set must not leave the component half configured.
    EXPECT_TRUE(Inet1.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    fetchServerVersionFile, MissingSetting,
    ::testing::Values(MissingCase{"host", [](UpdateSourceSettings& s) { s.host.clear(); }},
                      MissingCase{"userName", [](UpdateSourceSettings& s) { s.userName.clear(); }},
                      MissingCase{"password", [](UpdateSourceSettings& s) { s.password.clear(); }}),
    [](const auto& info) { return std::string(info.param.name); });

class RefusedProperty : public ::testing::TestWithParam<const char*> {};

TEST_P(RefusedProperty, stopsTheFetchBeforeTheGet) {
    ScriptedTransfer Inet1;
    // Names the property whose setter is to fail; the ones before it still succeed.
    Inet1.refuseValue = GetParam();
    EXPECT_EQ(fetchServerVersionFile(Inet1, settings()).kind(), Failure::refusedValue);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // last call begins with the name and "=". For Tls the record must end in "Tls=off", with no
    // CaFile after it.
    EXPECT_EQ(Inet1.calls.back().rfind(std::string(GetParam()) + "=", 0), 0u)
        << "the refused property is the last call";
}

INSTANTIATE_TEST_SUITE_P(fetchServerVersionFile, RefusedProperty,
                         ::testing::Values("RemotePort", "Tls", "CaFile", "Mode", "Protocol", "URL",
                                           "UserName", "Password", "MemoryCopy"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
