#pragma once

#include <filesystem>

#include "core/Status.h"

// Whether `program` is an ELF executable for this machine whose segments all
// lie within the file. A program cut short passes exec and then dies of
// SIGBUS in the loader, with no word to anyone; this says so beforehand.
Status checkLoadableProgram(const std::filesystem::path& program);
