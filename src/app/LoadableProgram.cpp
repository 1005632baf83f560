/*
 * Decides from a file's bytes, without running it, whether it is a complete ELF program for this
 * kind of machine, and otherwise returns a Status with the reason. A single bounded read supplies
 * the bytes for the header and program header checks, while the size noted at opening shows
 * whether the segments fit in the file. The order matters: header fields are used only after the
 * length and magic bytes have passed, and segments only once their table is known to be whole.
 */
#include "app/LoadableProgram.h"

#include <algorithm>
#include <cstring>
#include <link.h>
#include <string>

#include "core/RegularFile.h"
#include "core/TerminalText.h"

namespace {

// The header and the program headers come first in every program we build.
constexpr std::size_t headerPartLimit = std::size_t{64} * 1024;
constexpr std::size_t mostProgramHeaders = 256;

// The first bytes of a file, and how large the whole is.
struct FileStart {
    std::string bytes;
    off_t size = 0;
};

// Up to `limit` bytes.
Result<FileStart> readStart(const std::filesystem::path& file, std::size_t limit) {
    RegularFile opened;
    if (Status status = opened.open(file); !status)
        return status;
    FileStart start{.bytes = {}, .size = opened.status().st_size};
    start.bytes.resize(std::min<std::size_t>(limit, static_cast<std::size_t>(start.size)));
    // A read may deliver less than asked, so it repeats until the buffer is full. Zero means the
    // file ended early; trimming keeps unread filler from passing as content.
    for (std::size_t have = 0; have < start.bytes.size();) {
        const Result<std::size_t> count =
            opened.read(start.bytes.data() + have, start.bytes.size() - have);
        if (!count)
            return count.status();
        if (*count == 0) {
            start.bytes.resize(have);
            break;
        }
        have += *count;
    }
    return start;
}

ElfW(Ehdr) headerOf(const std::string& bytes) {
    ElfW(Ehdr) header{};
    // Copying avoids relying on the string's alignment; bytes missing from a short input stay
    // zero.
    std::memcpy(&header, bytes.data(), std::min(sizeof header, bytes.size()));
    return header;
}

} // namespace

Status checkLoadableProgram(const std::filesystem::path& program) {
    const std::string name = terminalLine(program.string());
    const Result<FileStart> start = readStart(program, headerPartLimit);
    if (!start)
        return start.status();
    const std::string& bytes = start->bytes;
    const off_t size = start->size;
    const auto broken = [&](const std::string& why) {
        return Status::failed(Failure::programFailed, name + " " + why);
    };
    if (bytes.size() < sizeof(ElfW(Ehdr)) || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0)
        return broken("is not a program (it has no ELF header)");
    const ElfW(Ehdr) header = headerOf(bytes);

    // If the running program's own header cannot be read whole, this comparison is skipped and the
    // file is not refused for it.
    if (const Result<FileStart> self = readStart("/proc/self/exe", sizeof(ElfW(Ehdr)));
        self && self->bytes.size() == sizeof(ElfW(Ehdr))) {
        const ElfW(Ehdr) own = headerOf(self->bytes);
        if (header.e_ident[EI_CLASS] != own.e_ident[EI_CLASS] ||
            header.e_ident[EI_DATA] != own.e_ident[EI_DATA] || header.e_machine != own.e_machine)
            return broken("is built for another kind of machine");
    }
    // Position-independent executables carry ET_DYN, so both types pass.
    if (header.e_type != ET_EXEC && header.e_type != ET_DYN)
        return broken("is not an executable program");

    // With 64-bit headers, 13 entries of 56 bytes at offset 64 end at 792. A huge e_phoff could
    // wrap this sum, hence its separate test below.
    const std::size_t tableEnd = header.e_phoff + std::size_t{header.e_phnum} * sizeof(ElfW(Phdr));
    if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0 ||
        header.e_phnum > mostProgramHeaders || header.e_phoff > bytes.size() ||
        tableEnd > bytes.size())
        return broken("is cut short or damaged (its program headers are not whole)");
    for (std::size_t index = 0; index < header.e_phnum; ++index) {
        ElfW(Phdr) segment{};
        std::memcpy(&segment, bytes.data() + header.e_phoff + index * sizeof segment,
                    sizeof segment);
        if (segment.p_type != PT_LOAD && segment.p_type != PT_INTERP)
            continue;
        const auto fileSize = static_cast<std::uint64_t>(size);
        // Subtracting avoids an overflowing sum, and the first test keeps the difference from
        // wrapping. In a 1000-byte file, a segment of 500 bytes at 600 exceeds the remaining 400.
        if (segment.p_offset > fileSize || segment.p_filesz > fileSize - segment.p_offset)
            return broken("is cut short: it holds " + std::to_string(size) +
                          " bytes, its parts need " +
                          std::to_string(segment.p_offset + segment.p_filesz));
    }
    return Status::ok();
}
