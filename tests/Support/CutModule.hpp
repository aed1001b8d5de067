#pragma once

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace quorvex::testing {

// A shared module's bytes cut short as an upgrade that writes it in place leaves it when caught
// half-way: the first half of what its loadable segments hold, so that the header and the build
// identity (near the start) stay whole while the loader would map segments past the end. Builds
// with debugging sections after the segments are cut inside the segments all the same.
inline std::string cutShort(const std::string& module) {
    ElfW(Ehdr) header;
    if (module.size() < sizeof header) return module;
    std::memcpy(&header, module.data(), sizeof header);
    std::size_t end = 0;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment;
        const std::size_t at = header.e_phoff + i * sizeof segment;
        if (at + sizeof segment > module.size()) break;
        std::memcpy(&segment, module.data() + at, sizeof segment);
        if (segment.p_type == PT_LOAD) end = std::max<std::size_t>(end, segment.p_offset + segment.p_filesz);
    }
    return module.substr(0, std::min(end, module.size()) / 2);
}

} // namespace quorvex::testing
