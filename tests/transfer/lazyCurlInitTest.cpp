// libcurl, and the TLS library with it, starts with the first transfer, not
// with the window: most runs never check. This executable runs alone so that
// it sees the process from its start.
#include <atomic>
#include <curl/curl.h>
#include <dlfcn.h>
#include <thread>

#include <gtest/gtest.h>

#include "support/FtpServer.h"
#include "support/TemporaryDirectory.h"
#include "transfer/InetTransfer.h"
#include "transfer/ServerVersionRetrieval.h"

namespace {
std::atomic<int> globalInits{0};
}

// Stands in for libcurl's own, which the core library would call: counts the
// calls and passes them on.
extern "C" CURLcode curl_global_init_mem(long flags, curl_malloc_callback m, curl_free_callback f,
                                         curl_realloc_callback r, curl_strdup_callback s,
                                         curl_calloc_callback c) {
    ++globalInits;
    using Init = CURLcode (*)(long, curl_malloc_callback, curl_free_callback, curl_realloc_callback,
                              curl_strdup_callback, curl_calloc_callback);
    static const auto real = reinterpret_cast<Init>(::dlsym(RTLD_NEXT, "curl_global_init_mem"));
    return real ? real(flags, m, f, r, s, c) : CURLE_FAILED_INIT;
}

namespace {

void pointNowhere(InetTransfer& component, int port) {
    ASSERT_TRUE(component.setRemotePort(port));
    ASSERT_TRUE(component.setURL("127.0.0.1"));
    ASSERT_TRUE(component.setUserName("good"));
    ASSERT_TRUE(component.setPassword("secret"));
}

TEST(LazyCurlInit, startsAtTheFirstGetOnceAcrossThreads) {
    TemporaryDirectory directory;
    WorkingDirectory workingDirectory(directory.path());
    const int port = unusedLoopbackPort();

    InetTransfer first;
    InetTransfer second;
    pointNowhere(first, port);
    pointNowhere(second, port);
    EXPECT_TRUE(closeTransfer(first));
    EXPECT_EQ(globalInits, 0) << "built and set up, but nothing transferred yet";

    // A GET refused before it connects transfers nothing either.
    InetTransfer refused;
    EXPECT_FALSE(refused.Execute(serverVersionGet));
    EXPECT_EQ(globalInits, 0);

    // Two components start their first transfers at the same moment.
    std::atomic<int> ready{0};
    auto check = [&ready](InetTransfer* component, Status* outcome) {
        ++ready;
        while (ready < 2) {
        }
        *outcome = component->Execute(serverVersionGet);
        if (*outcome)
            *outcome = closeTransfer(*component);
    };
    Status firstOutcome = Status::ok();
    Status secondOutcome = Status::ok();
    std::thread a(check, &first, &firstOutcome);
    std::thread b(check, &second, &secondOutcome);
    a.join();
    b.join();
    // Nothing listens there: both really tried.
    EXPECT_NE(firstOutcome.reason().find("no connection"), std::string::npos)
        << firstOutcome.reason();
    EXPECT_NE(secondOutcome.reason().find("no connection"), std::string::npos)
        << secondOutcome.reason();
    EXPECT_EQ(globalInits, 1);
}

} // namespace
