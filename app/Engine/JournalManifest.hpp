#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/UUID.hpp"

namespace quorvex {

class MappedFile;

// "manifest.json" of a journal: the file its edits apply to, as it was at the baseline.
struct JournalManifest {
    // How a stored manifest relates to the file as it is now.
    enum class Comparison { unchanged, touched, changed };

    static constexpr int64_t currentVersion = 2;
    // Bytes hashed from each end of the file for the sample.
    static constexpr int64_t sampleEdgeLength = 65'536;

    int64_t version = currentVersion;
    std::string path;
    int64_t size = 0;
    uint64_t inode = 0;
    // Seconds since 1970 with the fraction; written so that it reads back as the identical double.
    double modified = 0;
    std::optional<std::string> sample;
    // The identity of the baseline this manifest was written for, also in the baseline record of
    // "ops": the two files belong together only when they name the same one. Absent in manifests
    // written before baselines had identities.
    std::optional<UUID> baseline;

    // Compact JSON under the keys "version", "path", "size", "inode", "modified", "sample" and
    // "baseline" (the identity's 36-character form).
    std::string encode() const;
    // Absent unless the first five keys hold values of their types; "sample" and "baseline" are
    // optional, but a "baseline" that is not an identity is damage.
    static std::optional<JournalManifest> decode(std::string_view json);

    // What stands at the file's path now (size, inode, time) and a sample of the mapped bytes;
    // absent when the path cannot be examined.
    static std::optional<JournalManifest> describing(const MappedFile& file);
    // SHA-256, as 64 lower-case hexadecimal digits, of the mapped size (8 bytes, little-endian)
    // followed by the first 64 KiB and the last 64 KiB of the mapping, never hashing a byte twice.
    static std::string sampleOf(const MappedFile& file);

    // The first rule that applies: another path, size or sample is changed; the same inode and
    // time is unchanged; anything else (a rewrite or touch the sample does not show) is touched.
    static Comparison compare(const JournalManifest& stored, const JournalManifest& current);
};

} // namespace quorvex
