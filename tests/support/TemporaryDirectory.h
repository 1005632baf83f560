#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// A fresh directory, removed again with everything in it.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Makes a directory the process's working directory for a while.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::filesystem::path& directory);
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

void writeFile(const std::filesystem::path& file, std::string_view bytes);
std::string readFile(const std::filesystem::path& file);
// The file's lines without their ends; none for a file that is not there.
std::vector<std::string> linesOf(const std::filesystem::path& file);
// A shell script its owner may run: "#!/bin/sh", then `body`.
void writeShellScript(const std::filesystem::path& file, std::string_view body);

// Names in a directory, sorted, for asserting what a step left behind.
std::string listDirectory(const std::filesystem::path& directory);
