// One transfer as the update check does it (GET, then Close), without the
// window: the process is timed as a whole against the curl command line tool.
//
// usage: transfer_once PORT USER PASSWORD   (writes newestversion.ver here)
#include <cstdio>
#include <string>

#include "transfer/InetTransfer.h"

int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PORT USER PASSWORD\n", argv[0]);
        return 2;
    }
    InetTransfer transfer;
    Status status = transfer.setURL("ftp://127.0.0.1");
    if (status)
        status = transfer.setRemotePort(std::stoi(argv[1]));
    if (status)
        status = transfer.setUserName(argv[2]);
    if (status)
        status = transfer.setPassword(argv[3]);
    if (status)
        status = transfer.setRequestTimeout(20);
    if (status)
        status = transfer.Execute("GET public_html/version.ver newestversion.ver");
    if (status)
        status = transfer.Execute("Close");
    if (!status) {
        std::fprintf(stderr, "transfer_once: %s\n", status.reason().c_str());
        return 1;
    }
    return 0;
}
