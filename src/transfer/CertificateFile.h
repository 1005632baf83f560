#pragma once

#include <cstddef>
#include <string>

#include "core/Result.h"

// A file of the certificates to trust is a few dozen KiB at most; the
// system's whole bundle is about 200 KiB.
inline constexpr std::size_t maxCertificateFileBytes = std::size_t{1024} * 1024;

// The bytes of the file that CaFile names, relative to the working directory
// (the bot folder) unless it is absolute. Only a regular file of at most
// maxCertificateFileBytes is read, and opening never waits, so a FIFO or a
// device fails at once. A failure's reason quotes the value, never
// `password`, and says what to write instead.
Result<std::string> readCertificateFile(const std::string& caFile, std::string_view password);

// The reason for a CaFile in which the TLS library, with `libraryWords`,
// found no certificate.
std::string noCertificateReason(const std::string& caFile, std::string_view password,
                                const std::string& libraryWords);
