// One fetch of the server's version file into the working directory, as the
// update check does it, for tests that run it where the folder, the network
// or the name servers are of their own making.
//
// usage: fetch_version_once HOST PORT USER PASSWORD TIMEOUT_SECONDS [GIVE_UP_SECONDS]
//
// Prints the Failure kind as a number on the first line (0 when the file
// arrived) and the reason on the second; exits 0 on success, 1 on failure.
// With GIVE_UP_SECONDS the transfer is dropped that long after the GET, with
// no Close, as a window closed in the middle of a check drops it.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "transfer/InetTransfer.h"
#include "transfer/ServerVersionRetrieval.h"

int main(int argc, char* argv[]) {
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr,
                     "usage: %s HOST PORT USER PASSWORD TIMEOUT_SECONDS [GIVE_UP_SECONDS]\n",
                     argv[0]);
        return 2;
    }
    UpdateSourceSettings settings;
    settings.host = argv[1];
    settings.port = std::stoi(argv[2]);
    settings.userName = argv[3];
    settings.password.assign(argv[4]);

    auto transfer = std::make_unique<InetTransfer>();
    Status status = transfer->setRequestTimeout(std::stoi(argv[5]));
    if (status)
        status = fetchServerVersionFile(*transfer, settings);
    if (status && argc == 7) {
        std::this_thread::sleep_for(std::chrono::seconds(std::stoi(argv[6])));
        transfer.reset();
        status = Status::failed(Failure::aborted, "given up before the verdict");
    }
    if (status)
        status = closeTransfer(*transfer);
    std::printf("%d\n%s\n", static_cast<int>(status.kind()), status.reason().c_str());
    return status ? 0 : 1;
}
