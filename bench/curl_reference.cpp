// The least a libcurl program does to tell whether the server's version is
// newer, with the libcurl options of nuvex-updater's check: FTP only, a proxy
// only as a tunnel, RETR by the whole path (no CWD), EPSV, binary, no SIZE, a
// 10 ms happy-eyeballs timer, quick exit and the check's time limits. It
// fetches the file, ends the session as libcurl does (QUIT, waiting for the
// reply), then compares the first lines. Its own logging and progress
// callbacks are the check's work and are left out.
//
// usage: curl_reference URL USER PASSWORD LOCAL-FILE INSTALLED-VERSION
//        prints "newer" or "not newer"; exit status 100 or 0, 1 on failure
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <string>

int main(int argc, char* argv[]) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s URL USER PASSWORD LOCAL-FILE INSTALLED-VERSION\n", argv[0]);
        return 2;
    }
    std::FILE* out = std::fopen(argv[4], "wb");
    if (!out)
        return 1;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, argv[1]);
    curl_easy_setopt(curl, CURLOPT_USERNAME, argv[2]);
    curl_easy_setopt(curl, CURLOPT_PASSWORD, argv[3]);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    // The check names its proxy, or none, itself.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(curl, CURLOPT_FTP_USE_EPSV, 1L);
    curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(curl, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
    // The check's limits for its default 60 s request time-out.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 60'000L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 20'000L);
    curl_easy_setopt(curl, CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS, 10L);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, out);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    curl_global_cleanup();
    std::fclose(out);
    if (code != CURLE_OK) {
        std::fprintf(stderr, "curl_reference: %s\n", curl_easy_strerror(code));
        return 1;
    }
    char line[256] = {};
    std::FILE* in = std::fopen(argv[4], "rb");
    if (!in || !std::fgets(line, sizeof line, in))
        return 1;
    std::fclose(in);
    line[std::strcspn(line, "\r\n")] = '\0';
    const bool newer = std::string(line) != argv[5];
    std::puts(newer ? "newer" : "not newer");
    return newer ? 100 : 0;
}
