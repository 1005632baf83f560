#pragma once

// Who opens the data connection of a transfer.
enum class DataMode {
    passive, // the client, to where the server's EPSV or PASV reply says
    active,  // the server, back to the client (EPRT or PORT)
};
