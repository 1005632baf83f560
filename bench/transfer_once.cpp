// One transfer as the update check does it (GET, then Close), without the
// window: the process is timed as a whole against the curl command line tool.
//
// usage: transfer_once [--host HOST] PORT USER PASSWORD
//                                           downloads into this folder from HOST
//                                           (127.0.0.1 unless given)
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
    UpdateSourceSettings settings;
    settings.host = "127.0.0.1";
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "--host") {
        settings.host = argv[2];
        first = 3;
    }
    if (argc - first != 3) {
        std::fprintf(stderr, "usage: %s [--host HOST] PORT USER PASSWORD | --paths\n", argv[0]);
        return 2;
    }
    settings.port = std::stoi(argv[first]);
    settings.userName = argv[first + 1];
    settings.password = argv[first + 2];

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
