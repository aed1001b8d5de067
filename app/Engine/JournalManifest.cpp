/*
 * Turns the description of a file into JSON and back, takes such a description from a mapped file,
 * and judges two of them against each other. A description made by describing is stored through
 * encode; later decode brings it back, and compare sets it beside a fresh one. Decoding is strict,
 * so a result that is present has passed the type checks on its fields. The sample is a hash of
 * the size and both ends, which keeps the cost bounded for large files.
 */
#include "Engine/JournalManifest.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "Platform/Paths.hpp"
#include "Platform/SHA256.hpp"
#include "Storage/MappedFile.hpp"

namespace quorvex {

using nlohmann::json;

std::string JournalManifest::encode() const {
    json object = {
        {"version", version},
        // A name that is not UTF-8 keeps its bytes in the stored form.
        {"path", Paths::storedForm(path)},
        {"size", size},
        {"inode", inode},
        // nlohmann writes doubles in their shortest form that reads back to the same value.
        {"modified", modified},
    };
    // An absent sample or baseline leaves its key out, and decode reads a missing key as absent
    // again.
    if (sample) object["sample"] = *sample;
    if (baseline) object["baseline"] = baseline->text();
    // The path is UTF-8 by now; a sample or anything else that is not is written with replacements.
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<JournalManifest> JournalManifest::decode(std::string_view text) {
    // The last argument turns exceptions off: malformed text gives a discarded value, caught on
    // the next line.
    json object = json::parse(text, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    auto field = [&](const char* key) -> const json* {
        auto found = object.find(key);
        return found == object.end() ? nullptr : &*found;
    };
    const json* version = field("version");
    const json* path = field("path");
    const json* size = field("size");
    const json* inode = field("inode");
    const json* modified = field("modified");
    const json* sample = field("sample");
    // The parser keeps non-negative integers as unsigned, so 9223372036854775808 counts as an
    // integer but would turn negative in an int64_t. It is refused here.
    auto fitsInt64 = [](const json& value) {
        return value.is_number_integer() &&
               (!value.is_number_unsigned() || value.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()));
    };
    if (!version || !fitsInt64(*version)) return std::nullopt;
    if (!path || !path->is_string()) return std::nullopt;
    if (!size || !fitsInt64(*size)) return std::nullopt;
    if (!inode || !inode->is_number_unsigned()) return std::nullopt;
    if (!modified || !modified->is_number()) return std::nullopt;
    // A null sample passes and is read as absent, whereas a null baseline is refused below because
    // it yields no identity.
    if (sample && !sample->is_string() && !sample->is_null()) return std::nullopt;
    const json* baseline = field("baseline");
    std::optional<UUID> identity;
    if (baseline) {
        if (baseline->is_string()) identity = UUID::parse(baseline->get<std::string>());
        if (!identity) return std::nullopt;
    }

    JournalManifest manifest;
    manifest.version = version->get<int64_t>();
    manifest.path = Paths::fromStoredForm(path->get<std::string>());
    manifest.size = size->get<int64_t>();
    manifest.inode = inode->get<uint64_t>();
    manifest.modified = modified->get<double>();
    if (sample && sample->is_string()) manifest.sample = sample->get<std::string>();
    manifest.baseline = identity;
    return manifest;
}

std::optional<JournalManifest> JournalManifest::describing(const MappedFile& file) {
    struct stat status {};
    if (::stat(file.path().c_str(), &status) != 0) return std::nullopt;
    JournalManifest manifest;
    manifest.path = file.path();
    manifest.size = status.st_size;
    manifest.inode = status.st_ino;
    // A double near today's times resolves about a quarter of a microsecond, so the nanoseconds
    // are rounded. Equality in compare still works because both sides are computed this way.
    manifest.modified = static_cast<double>(status.st_mtim.tv_sec) + static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
    manifest.sample = sampleOf(file);
    return manifest;
}

std::string JournalManifest::sampleOf(const MappedFile& file) {
    SHA256 hash;
    int64_t size = file.size();
    uint8_t sizeBytes[8];
    for (int i = 0; i < 8; ++i) sizeBytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(size) >> (8 * i));
    hash.update(ByteView(sizeBytes, 8));
    if (size > 0) {
        int64_t head = std::min(size, sampleEdgeLength);
        hash.update(file.bytes({0, head}));
        // The tail starts no earlier than the head ends. For 100,000 bytes the head is 0 to 65,536
        // and the tail 65,536 to 100,000; up to 65,536 bytes the tail is empty.
        hash.update(file.bytes({std::max(size - sampleEdgeLength, head), size}));
    }
    auto digest = hash.finish();
    return SHA256::hex(ByteView(digest.data(), digest.size()));
}

JournalManifest::Comparison JournalManifest::compare(const JournalManifest& stored, const JournalManifest& current) {
    if (stored.path != current.path || stored.size != current.size) return Comparison::changed;
    // Checked before inode and time, so different sampled bytes count as changed even when both of
    // those match. A stored manifest without a sample skips this test.
    if (stored.sample && (!current.sample || *current.sample != *stored.sample)) return Comparison::changed;
    if (stored.inode == current.inode && stored.modified == current.modified) return Comparison::unchanged;
    return Comparison::touched;
}

} // namespace quorvex
