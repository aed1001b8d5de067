#pragma once

#include <atomic>
#include <cstddef>

namespace quorvex {

// Keeps reads of a file mapping from crashing when another process shrinks the file. A read
// past the file's new end raises SIGBUS; for a registered region the handler maps zero pages
// over the region from the faulting page to its end, raises the region's flag and lets the
// read go on (it sees zero bytes). A SIGBUS anywhere else goes to the previous handler, or
// ends the process as it would have without this guard.
namespace MappedRegionGuard {

using Registration = int;
inline constexpr Registration notRegistered = -1;

// Installs the handler on first use. The flag must outlive the registration. Returns
// notRegistered when every slot is taken (the region then stays unguarded).
Registration add(const void* start, std::size_t length, std::atomic<bool>* vanished);
// Call before unmapping the region.
void remove(Registration registration);

} // namespace MappedRegionGuard
} // namespace quorvex
