/*
 * Builds the name an account's password is filed under, normalising the host so that spellings
 * like "FTP.Example.org." and "ftp.example.org" lead to the same entry.
 */
#include "keyring/PasswordEntryName.h"

#include <algorithm>
#include <cctype>

std::string passwordEntryName(const PasswordAccount& account) {
    std::string host = account.host;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.size() > 1 && host.back() == '.')
        host.pop_back();
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    return account.userName + "@" + host + ":" + std::to_string(account.port);
}
