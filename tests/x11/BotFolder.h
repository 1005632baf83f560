#pragma once

#include <filesystem>

// A bot folder with version 6.7 installed whose update source is the test
// FTP server on 127.0.0.1 at `port`, account nuvex.
void writeBotFolder(const std::filesystem::path& bot, int port);
