#pragma once

#include <cstdint>

namespace quorvex::FileCopy {

// Copies count bytes from the start of the file open on source to the start of the file open on
// destination, inside the kernel where the two allow it (copy_file_range), else through a buffer;
// the descriptors' own offsets are left alone. Answers 0 once done, or the errno of the failure;
// copied tells how many bytes went over (fewer than count when the source ended first).
int copyFromStart(int source, int destination, int64_t count, int64_t& copied);

} // namespace quorvex::FileCopy
