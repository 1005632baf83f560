/*
 * Gives tests a directory of their own, a temporary change of working directory, and small helpers
 * to write, read and list files. Setting up throws on failure, while the destructors ignore
 * errors, since an exception leaving a destructor would end the process.
 */
#include "support/TemporaryDirectory.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <vector>

TemporaryDirectory::TemporaryDirectory() {
    // mkdtemp replaces the six X in place, so the string must be writable and holds the real name
    // afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "nuvex-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary directory");
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// The working directory belongs to the whole process, other threads included. Nested objects must
// end in reverse order to get back to the first directory.
WorkingDirectory::WorkingDirectory(const std::filesystem::path& directory)
    : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(directory);
}

WorkingDirectory::~WorkingDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

void writeFile(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file that could not be opened leaves the stream failed too, so one check covers both.
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

void writeShellScript(const std::filesystem::path& file, std::string_view body) {
    writeFile(file, "#!/bin/sh\n" + std::string(body));
    std::error_code error;
    // Replaces the mode with 0700, so group and others get no access.
    std::filesystem::permissions(file, std::filesystem::perms::owner_all, error);
    if (error)
        throw std::runtime_error("cannot make " + file.string() + " executable");
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> linesOf(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    if (!std::filesystem::exists(file))
        return lines;
    const std::string text = readFile(file);
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        // "a\n\nb" gives "a", "" and "b", while the final newline of "a\n" adds no empty line.
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

std::string listDirectory(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    // The iteration order is unspecified; sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    std::string listing;
    for (const std::string& name : names)
        listing += (listing.empty() ? "" : " ") + name;
    return listing;
}
