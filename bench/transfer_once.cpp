// Prints "REMOTE LOCAL" of the check's GET, so that the benchmark's references
// fetch the very file the check fetches and their copy lands where its does.
//
// usage: transfer_once --paths
#include <cstdio>
#include <optional>
#include <string>

#include "transfer/Operation.h"
#include "transfer/ServerVersionRetrieval.h"

int main(int argc, char* argv[]) {
    if (argc != 2 || std::string(argv[1]) != "--paths") {
        std::fprintf(stderr, "usage: %s --paths\n", argv[0]);
        return 2;
    }
    const std::optional<Operation> get = parseOperation(serverVersionGet);
    if (!get)
        return 1;
    std::printf("%s %s\n", get->remotePath.c_str(), get->localFile.c_str());
    return 0;
}
