/*
 * Finds an entry point in the first module of a list that loads and has it, and reads a module
 * file's build-id without loading it. moduleBuildId checks the file's ELF header and walks the
 * program headers, using readAt for each piece and buildIdIn to search a note segment. The same
 * walk checks that the file holds all its program headers and loadable segments.
 */
#include "Platform/ModuleEntry.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace quorvex {

void* loadModuleEntry(const std::vector<std::string>& candidates, const char* entry, std::string& reasons) {
    for (const std::string& candidate : candidates) {
        // With RTLD_NOW an unresolved symbol fails here, where the next candidate can still be
        // tried, and not at a later call.
        void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            if (const char* error = ::dlerror()) reasons += std::string("\n") + error;
            continue;
        }
        // The module stays open, since the entry returned lies in it.
        if (void* found = ::dlsym(module, entry)) return found;
        reasons += "\n" + candidate + ": no entry " + entry;
    }
    return nullptr;
}

namespace {

bool readAt(int fd, void* into, size_t size, off_t offset) {
    auto* bytes = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t got = ::pread(fd, bytes, size, offset);
        if (got <= 0) return false;
        bytes += got;
        size -= size_t(got);
        offset += got;
    }
    return true;
}

// The build-id among the notes of one note segment.
std::string buildIdIn(const std::string& notes) {
    // Name and description are each padded to four bytes: 5 becomes 8, 4 stays 4. A "GNU" note at
    // 0 with a 20-byte id has its name at 12, its id at 16 and the next note at 36.
    const auto aligned = [](size_t size) { return (size + 3) & ~size_t(3); };
    for (size_t at = 0; at + sizeof(ElfW(Nhdr)) <= notes.size();) {
        ElfW(Nhdr) header;
        std::memcpy(&header, notes.data() + at, sizeof header);
        const size_t name = at + sizeof header;
        const size_t description = name + aligned(header.n_namesz);
        const size_t next = description + aligned(header.n_descsz);
        // Each size is tested by itself, as the sums could wrap round where size_t has 32 bits.
        if (header.n_namesz > notes.size() || header.n_descsz > notes.size() || next > notes.size()) break;
        if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 && std::memcmp(notes.data() + name, "GNU", 4) == 0) {
            static const char digits[] = "0123456789abcdef";
            std::string hex;
            for (size_t i = 0; i < header.n_descsz; ++i) {
                const auto byte = static_cast<unsigned char>(notes[description + i]);
                hex += digits[byte >> 4];
                hex += digits[byte & 15];
            }
            return hex;
        }
        at = next;
    }
    return {};
}

} // namespace

std::string moduleBuildId(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string found;
    bool whole = true;
    ElfW(Ehdr) header;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && readAt(fd, &header, sizeof header, 0) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
        header.e_ident[EI_CLASS] == (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) && header.e_phentsize == sizeof(ElfW(Phdr))) {
        // The loader maps what the segments name; past the end of a file that was cut short (as
        // while an upgrade writes it) that raises SIGBUS in this process.
        const auto inside = [size = uint64_t(status.st_size)](uint64_t offset, uint64_t length) {
            // Subtracting avoids an overflowing sum: of 1000 bytes, offset 900 and length 200 fail
            // because 200 exceeds 100.
            return offset <= size && length <= size - offset;
        };
        whole = inside(header.e_phoff, uint64_t(header.e_phnum) * sizeof(ElfW(Phdr)));
        // Goes on after the build-id is found, so that each loadable segment is still checked.
        for (unsigned i = 0; whole && i < header.e_phnum; ++i) {
            ElfW(Phdr) segment;
            whole = readAt(fd, &segment, sizeof segment, off_t(header.e_phoff + i * sizeof segment)) &&
                    (segment.p_type != PT_LOAD || inside(segment.p_offset, segment.p_filesz));
            if (!whole) break;
            // A note segment is small; a huge one is no module of ours.
            if (!found.empty() || segment.p_type != PT_NOTE || segment.p_filesz > (1u << 20)) continue;
            std::string notes(segment.p_filesz, '\0');
            if (readAt(fd, notes.data(), notes.size(), off_t(segment.p_offset))) found = buildIdIn(notes);
        }
    }
    ::close(fd);
    // A file cut short gives no build-id, even when one was read.
    return whole ? found : std::string();
}

} // namespace quorvex
