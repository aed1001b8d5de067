/*
 * Copies byte ranges between descriptors at explicit offsets. copyRange starts with
 * copy_file_range and, at the first refusal that a plain copy can get round, switches for good to
 * a one-mebibyte buffer, going on from the offset reached so far.
 */
#include "Platform/FileCopy.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace quorvex::FileCopy {

int copyFromStart(int source, int destination, int64_t count, int64_t& copied) {
    return copyRange(source, 0, destination, 0, count, copied);
}

int copyRange(int source, int64_t start, int destination, int64_t at, int64_t count, int64_t& copied) {
    loff_t from = start, to = at;
    const int64_t end = start + count;
    copied = 0;
    bool inKernel = true;
    std::vector<uint8_t> buffer;
    while (from < end) {
        const auto chunk = static_cast<std::size_t>(std::min<int64_t>(end - from, 1 << 30));
        if (inKernel) {
            // The call moves from and to on by itself, so a later round, in either mode, resumes
            // at the right byte. 2.5 GiB takes at least three rounds: 1, 1 and 0.5.
            const ssize_t done = ::copy_file_range(source, &from, destination, &to, chunk, 0);
            if (done > 0) {
                copied = from - start;
                continue;
            }
            if (done == 0) return 0;
            if (errno == EINTR) continue;
            // Files the kernel cannot copy between (or overlapping ranges of one file): the bytes go
            // through this process, a block at a time, read whole before it is written.
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
            inKernel = false;
            buffer.resize(std::size_t(1) << 20);
        }
        const ssize_t got = ::pread(source, buffer.data(), std::min(chunk, buffer.size()), from);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        // pwrite may take less than it is given: of 100 bytes got, 60 written leave 40 to go at to
        // + 60.
        for (ssize_t put = 0; put < got;) {
            const ssize_t wrote = ::pwrite(destination, buffer.data() + put, std::size_t(got - put), to + put);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) return wrote < 0 ? errno : ENOSPC;
            put += wrote;
        }
        // Blocks go upwards, so in one file with at before start a block overwrites only bytes
        // already read.
        from += got;
        to += got;
        copied = from - start;
    }
    return 0;
}

} // namespace quorvex::FileCopy
