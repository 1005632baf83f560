#include "transfer/CertificateFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/OpenFileLimit.h"
#include "core/RegularFile.h"
#include "core/Secret.h"
#include "core/TerminalText.h"
#include "settings/SettingsFile.h"

namespace {

constexpr std::string_view writeCertificates =
    "set CaFile to a file of PEM certificates, each from -----BEGIN CERTIFICATE----- to "
    "-----END CERTIFICATE-----";

// `nuvex-updater.ini: CaFile "certs/ca.pem"` and what is wrong with it.
Status refused(const std::string& caFile, std::string_view password, const std::string& what) {
    std::string secrets[] = {std::string(password)};
    const std::string quoted = quotedValue(caFile, secrets);
    wipe(secrets[0]);
    return Status::failed(Failure::settings, std::string(updateSourceSettingsFile) + ": CaFile " +
                                                 quoted + " " + what);
}

// A shell expands ~, nothing here does: the open looked for a folder named ~.
std::string tildeWords(const std::string& caFile) {
    std::string words = "starts with ~, which is not expanded here; write the full path";
    const char* home = std::getenv("HOME");
    if (caFile.starts_with("~/") && home && *home)
        words += ", as in CaFile = " +
                 terminalLine((std::filesystem::path(home) / caFile.substr(2)).string());
    return words;
}

std::string missingWords(const std::string& caFile) {
    std::string words = "does not exist";
    if (std::filesystem::path(caFile).is_relative()) {
        std::error_code unknown;
        const std::filesystem::path looked = std::filesystem::absolute(caFile, unknown);
        words += " (a relative CaFile starts in the bot folder: it was looked for as " +
                 terminalLine(looked.string()) + ")";
    }
    return words + "; set CaFile to the file of the certificates to trust";
}

} // namespace

Result<std::string> readCertificateFile(const std::string& caFile, std::string_view password) {
    RegularFile file;
    if (Status opened = file.open(caFile); !opened) {
        const int error = file.openError();
        if (error == ENOENT || error == ENOTDIR)
            return refused(caFile, password,
                           caFile.starts_with('~') ? tildeWords(caFile) : missingWords(caFile));
        if (error != 0) {
            const std::string limit = openFileLimitText(error);
            return refused(caFile, password,
                           "cannot be opened: " + std::string(std::strerror(error)) +
                               (limit.empty() ? "" : "; " + limit));
        }
        if (!S_ISREG(file.status().st_mode))
            return refused(caFile, password,
                           "is " + std::string(fileKindText(file.status().st_mode)) +
                               ", not a file of certificates; " + std::string(writeCertificates));
        return refused(caFile, password, "cannot be checked: " + terminalLine(opened.reason()));
    }
    if (file.status().st_size > static_cast<off_t>(maxCertificateFileBytes))
        return refused(caFile, password,
                       "is larger than " + sizeText(maxCertificateFileBytes) +
                           ", far more than certificates take; " + std::string(writeCertificates));
    std::string read;
    // Also when it grows past the limit while it is read.
    if (Status status = file.readAll(maxCertificateFileBytes, read); !status)
        return refused(caFile, password, "cannot be read: " + terminalLine(status.reason()));
    return read;
}

std::string noCertificateReason(const std::string& caFile, std::string_view password,
                                const std::string& libraryWords) {
    return refused(caFile, password,
                   "holds no certificate the TLS library could read (" +
                       terminalLine(libraryWords) + "); " + std::string(writeCertificates))
        .reason();
}
