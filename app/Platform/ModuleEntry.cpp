#include "Platform/ModuleEntry.hpp"

#include <dlfcn.h>

namespace quorvex {

void* loadModuleEntry(const std::vector<std::string>& candidates, const char* entry, std::string& reasons) {
    for (const std::string& candidate : candidates) {
        void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            if (const char* error = ::dlerror()) reasons += std::string("\n") + error;
            continue;
        }
        if (void* found = ::dlsym(module, entry)) return found;
        reasons += "\n" + candidate + ": no entry " + entry;
    }
    return nullptr;
}

} // namespace quorvex
