#include "Platform/Qt/LeakCheck.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>

#include <string>
#include <string_view>
#include <vector>
#endif

namespace quorvex::LeakCheck {

#if defined(__SANITIZE_ADDRESS__)
void keepGraphicsDriversMapped() {
    std::vector<std::string> drivers;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* found) {
            const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
            // Mesa's drivers live in a folder of their own, e.g. …/dri/swrast_dri.so.
            if (name.find("/dri/") != std::string_view::npos)
                static_cast<std::vector<std::string>*>(found)->emplace_back(name);
            return 0;
        },
        &drivers);
    // NOLOAD takes no new reference to anything not yet loaded; NODELETE makes the loader ignore the
    // driver's later unloading. The handle is dropped on purpose.
    for (const std::string& driver : drivers) ::dlopen(driver.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}
#else
void keepGraphicsDriversMapped() {}
#endif

} // namespace quorvex::LeakCheck
