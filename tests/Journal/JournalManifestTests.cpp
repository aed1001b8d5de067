/*
 * Checks the manifest that identifies a document: its JSON form, how two manifests compare, and
 * how one is made from an open file. A stored manifest is decoded and compared with a current one,
 * giving unchanged, touched or changed. The sample is a hash of the size and the file's ends, and
 * is recomputed here independently to pin its exact input.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "Engine/JournalManifest.hpp"
#include "Platform/SHA256.hpp"
#include "Storage/MappedFile.hpp"
#include "Support/TempDir.hpp"

namespace quorvex {
namespace {

using Comparison = JournalManifest::Comparison;

JournalManifest sampleManifest() {
    JournalManifest manifest;
    manifest.path = "/home/u/log.txt";
    manifest.size = 1234;
    // A double would round 9007199254740993 to 9007199254740992, so a detour through floating
    // point shows as another inode.
    manifest.inode = (uint64_t(1) << 53) + 1;  // not representable as a double
    manifest.modified = 1'700'000'000.123456789;
    manifest.sample = std::string(64, 'a');
    return manifest;
}

TEST(JournalManifest, RoundTripsLargeInodeAndNanosecondTimeExactly) {
    JournalManifest manifest = sampleManifest();
    manifest.inode = UINT64_MAX - 1;
    for (long nanoseconds : {1L, 123'456'789L, 999'999'999L}) {
        // Near 1.7 billion seconds, neighbouring doubles lie about 0.24 microseconds apart. One
        // nanosecond is therefore lost in this sum already, and 999,999,999 rounds up to the next
        // second. What must survive is the double itself, bit for bit, because compare treats a
        // slightly different time as touched.
        manifest.modified = 1'734'000'000.0 + static_cast<double>(nanoseconds) / 1e9;
        std::string json = manifest.encode();
        // The sample path holds no space, so a space found here could come only from the
        // formatting.
        EXPECT_EQ(json.find(' '), std::string::npos) << "compact";
        auto decoded = JournalManifest::decode(json);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->inode, manifest.inode);
        EXPECT_EQ(decoded->modified, manifest.modified) << json;
        EXPECT_EQ(decoded->path, manifest.path);
        EXPECT_EQ(decoded->size, manifest.size);
        EXPECT_EQ(decoded->sample, manifest.sample);
        EXPECT_EQ(JournalManifest::compare(*decoded, manifest), Comparison::unchanged);
    }
    // An absent sample leaves its key out altogether instead of writing null.
    manifest.sample.reset();
    EXPECT_EQ(nlohmann::json::parse(manifest.encode()).count("sample"), 0u);
}

// A file name that is not UTF-8 comes back with its bytes, so the file still counts as unchanged.
TEST(JournalManifest, APathThatIsNotUTF8RoundTripsAndCountsAsUnchanged) {
    JournalManifest manifest = sampleManifest();
    // JSON text has to be UTF-8, which a lone E9 byte is not. The path is therefore stored as a
    // file URL with such bytes percent-encoded, and the space becomes %20.
    manifest.path = "/home/u/caf\xE9 notes.txt";
    const std::string json = manifest.encode();
    EXPECT_EQ(nlohmann::json::parse(json)["path"], "file:///home/u/caf%E9%20notes.txt");
    auto decoded = JournalManifest::decode(json);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->path, manifest.path);
    EXPECT_EQ(JournalManifest::compare(*decoded, manifest), Comparison::unchanged);
}

TEST(JournalManifest, DecodingNeedsTheFirstFiveKeysWithTheirTypes) {
    const std::string good = R"({"version":2,"path":"/a","size":3,"inode":9,"modified":1.5})";
    ASSERT_TRUE(JournalManifest::decode(good));
    EXPECT_FALSE(JournalManifest::decode(good)->sample);
    // The version key must be present, though its value is not checked, and a whole number will do
    // for the time.
    EXPECT_TRUE(JournalManifest::decode(R"({"version":7,"path":"/a","size":3,"inode":9,"modified":2})")) << "version unchecked";
    // Each text breaks one thing: a missing key, a wrong type, a negative inode, a sample that is
    // not a string, or JSON that is cut off, empty or not an object.
    for (const char* bad : {
             R"({"path":"/a","size":3,"inode":9,"modified":1.5})",
             R"({"version":2,"path":5,"size":3,"inode":9,"modified":1.5})",
             R"({"version":2,"path":"/a","size":"3","inode":9,"modified":1.5})",
             R"({"version":2,"path":"/a","size":3,"inode":-9,"modified":1.5})",
             R"({"version":2,"path":"/a","size":3,"inode":9})",
             R"({"version":2,"path":"/a","size":3,"inode":9,"modified":1.5,"sample":4})",
             R"({"version":2,"path":"/a","size":3,"inode":9,"modified":1.5)",
             "[]",
             "",
         }) {
        EXPECT_FALSE(JournalManifest::decode(bad)) << bad;
    }
}

TEST(JournalManifest, ComparisonRules) {
    const JournalManifest base = sampleManifest();
    struct Case {
        const char* name;
        std::function<void(JournalManifest& stored, JournalManifest& current)> change;
        Comparison expected;
    };
    // Path, size and sample decide whether the contents changed, and they outrank inode and time,
    // which can only make a file touched. The sample rule is one-sided: a stored manifest without
    // one skips that check, while a stored sample that the current manifest lacks counts as
    // changed. The time step of 1e-6 is large enough to survive rounding at this magnitude.
    const std::vector<Case> cases = {
        {"equal", [](auto&, auto&) {}, Comparison::unchanged},
        {"other inode", [](auto&, auto& c) { c.inode += 1; }, Comparison::touched},
        {"other time", [](auto&, auto& c) { c.modified += 1e-6; }, Comparison::touched},
        {"other size, same inode and time", [](auto&, auto& c) { c.size += 1; }, Comparison::changed},
        {"other path", [](auto&, auto& c) { c.path += "x"; }, Comparison::changed},
        {"other sample", [](auto& s, auto&) { s.sample = std::string(64, 'b'); }, Comparison::changed},
        {"current without sample", [](auto&, auto& c) { c.sample.reset(); }, Comparison::changed},
        {"stored without sample", [](auto& s, auto&) { s.sample.reset(); }, Comparison::unchanged},
        {"stored without sample, touched", [](auto& s, auto& c) { s.sample.reset(); c.inode = 1; }, Comparison::touched},
    };
    for (const auto& testCase : cases) {
        JournalManifest stored = base, current = base;
        testCase.change(stored, current);
        EXPECT_EQ(JournalManifest::compare(stored, current), testCase.expected) << testCase.name;
    }
}

std::string hashOf(int64_t size, std::string_view hashed) {
    SHA256 hash;
    uint8_t sizeBytes[8];
    // The size goes in first as eight bytes, lowest first: 200,000 is 0x30D40 and gives 40 0D 03
    // and five zeros.
    for (int i = 0; i < 8; ++i) sizeBytes[i] = uint8_t(uint64_t(size) >> (8 * i));
    hash.update(ByteView(sizeBytes, 8));
    hash.update(byteView(hashed));
    auto digest = hash.finish();
    return SHA256::hex(ByteView(digest.data(), digest.size()));
}

TEST(JournalManifest, SampleHashesSizeHeadAndTailOnce) {
    testing::TempDir dir;
    auto textOf = [](std::size_t size) {
        std::string text(size, '\0');
        // The pattern repeats every 251 bytes, which does not divide 65,536, so head and tail
        // differ and swapping them would change the hash.
        for (std::size_t i = 0; i < size; ++i) text[i] = char((i * 7919) % 251);
        return text;
    };
    for (std::size_t size : {std::size_t(0), std::size_t(100'000), std::size_t(131'072), std::size_t(200'000)}) {
        std::string text = textOf(size);
        auto file = MappedFile::open(dir.write(std::string("f").append(std::to_string(size)), text));
        ASSERT_TRUE(file);
        // Up to 131,072 bytes, two blocks of 65,536 would meet or overlap, so the whole text is
        // hashed once. At 200,000 the tail starts at 134,464 and the 68,928 bytes between the
        // blocks are left out.
        std::string hashed = size <= 131'072 ? text : text.substr(0, 65'536) + text.substr(size - 65'536);
        EXPECT_EQ(JournalManifest::sampleOf(*file), hashOf(int64_t(size), hashed)) << size;
    }
}

TEST(JournalManifest, DescribesWhatStandsAtThePathNow) {
    testing::TempDir dir;
    std::string path = dir.write("doc.txt", "hello");
    timespec times[2] = {{1'700'000'000, 123'456'789}, {1'700'000'000, 123'456'789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    auto file = MappedFile::open(path);
    auto manifest = JournalManifest::describing(*file);
    ASSERT_TRUE(manifest);
    struct stat status {};
    ::stat(path.c_str(), &status);
    EXPECT_EQ(manifest->path, path);
    EXPECT_EQ(manifest->size, 5);
    EXPECT_EQ(manifest->inode, status.st_ino);
    // The same sum in doubles as describing must make, so exact equality is expected.
    EXPECT_EQ(manifest->modified, 1'700'000'000.0 + 123'456'789 / 1e9);
    EXPECT_EQ(manifest->sample, JournalManifest::sampleOf(*file));

    dir.write("doc.txt", "hello, world");  // the path now names a longer file
    // The size comes from the path and not from the mapping, which was opened when the file held
    // five bytes.
    EXPECT_EQ(JournalManifest::describing(*file)->size, 12);
    std::filesystem::remove(path);
    EXPECT_FALSE(JournalManifest::describing(*file));
}

} // namespace
} // namespace quorvex
