#pragma once

#include <optional>
#include <string>

namespace quorvex::DescriptorPaths {

// The descriptor of this process that path names, through any symbolic links: /dev/stdout,
// /dev/stderr, /dev/fd/N, /proc/self/fd/N, /proc/thread-self/fd/N or this process's own number
// in their place; absent for any other path. Opened anew, such a path opens whatever the
// descriptor stands for, and a rename over it would replace that file, not write to the stream.
std::optional<int> descriptorNamedBy(const std::string& path);

} // namespace quorvex::DescriptorPaths
