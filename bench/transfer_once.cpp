// One transfer as the update check does it (GET, then Close), without the
// window: the process is timed as a whole against the curl command line tool.
//
// usage: transfer_once PORT USER PASSWORD   (downloads into this folder)
//        transfer_once --paths              prints "REMOTE LOCAL" of the GET,
//                                           so the reference fetches the same file
#include <cstdio>
#include <optional>
#include <string>

#include "transfer/InetTransfer.h"
#include "transfer/Operation.h"
#include "transfer/ServerVersionRetrieval.h"

int main(int argc, char* argv[]) {
    if (argc == 2 && std::string(argv[1]) == "--paths") {
        const std::optional<Operation> get = parseOperation(serverVersionGet);
        if (!get)
            return 1;
        std::printf("%s %s\n", get->remotePath.c_str(), get->localFile.c_str());
        return 0;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PORT USER PASSWORD | --paths\n", argv[0]);
        return 2;
    }
    UpdateSourceSettings settings;
    settings.host = "127.0.0.1";
    settings.port = std::stoi(argv[1]);
    settings.userName = argv[2];
    settings.password = argv[3];

    InetTransfer transfer;
    // Only so that a server gone quiet ends the benchmark rather than hangs it.
    Status status = transfer.setRequestTimeout(20);
    if (status)
        status = fetchServerVersionFile(transfer, settings);
    if (status)
        status = closeTransfer(transfer);
    if (!status) {
        std::fprintf(stderr, "transfer_once: %s\n", status.reason().c_str());
        return 1;
    }
    return 0;
}
