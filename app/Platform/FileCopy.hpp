#pragma once

#include <cstdint>

namespace quorvex::FileCopy {

// Copies count bytes from the start of the file open on source to the start of the file open on
// destination, inside the kernel where the two allow it (copy_file_range), else through a buffer;
// the descriptors' own offsets are left alone. Answers 0 once done, or the errno of the failure;
// copied tells how many bytes went over (fewer than count when the source ended first).
int copyFromStart(int source, int destination, int64_t count, int64_t& copied);
// The same for count bytes from offset start of source to offset at of destination. Source and
// destination may be one file, with at before start.
int copyRange(int source, int64_t start, int destination, int64_t at, int64_t count, int64_t& copied);

} // namespace quorvex::FileCopy
