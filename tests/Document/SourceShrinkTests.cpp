/*
 * Cuts a mapped input short while five streamed writers read it, and checks that the write fails
 * with the fileChanged error while the old destination survives. operations() gives the writers
 * one common signature, so a single loop can build the input, map it, start the write and truncate
 * the file from inside the progress callback. A second test looks at the mapping's own detection
 * when the shrink stays within one page. In both, the file is mapped before it is cut, since the
 * subject is bytes lost after opening.
 */
#include <gmock/gmock.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "Document/DocumentFixture.hpp"
#include "Engine/FileWriter.hpp"
#include "Engine/StreamedRewriter.hpp"

namespace quorvex::testing {
namespace {

namespace fs = std::filesystem;
using FileWriter::Progress;
using FileWriter::WriteError;
using FileWriter::WriteResult;

constexpr int64_t MiB = 1'048'576;

// One streamed writer over the mapped input, reporting progress as it goes.
struct Operation {
    std::string name;
    int64_t inputSize; // large enough for a progress report before the end
    std::function<WriteResult(const std::shared_ptr<MappedFile>&, const std::string& destination, const Progress&)> run;
};

// Adapts writers that fill a descriptor: performWrite supplies it and deals with the destination.
// The stream runs before this returns, which the by-reference captures of the callers rely on.
WriteResult framed(const std::string& destination, const std::function<WriteResult(int)>& stream) {
    return FileWriter::performWrite(destination, stream);
}

// Reduces a count result to its error, so that these writers are judged like the others. The count
// is dropped, and a default WriteResult means success.
WriteResult counted(const StreamedRewriter::CountResult& result) {
    if (result.error) return *result.error;
    return {};
}

// Nothing cancels this token, so a write that fails here was not cancelled.
const CancelToken token;
// A 1 MiB input is 16 of these windows, which leaves room for a progress report before the end.
constexpr int64_t window = 64 * 1024;

PieceSnapshot snapshotOf(const std::shared_ptr<MappedFile>& file) { return PieceSnapshot::ofFile(file); }

// The saving entry captures by value and so holds its own copy of spillFolder; the list can
// outlive the argument.
std::vector<Operation> operations(const fs::path& spillFolder) {
    return {
        {"literal replace", 48 * MiB,
         [](auto file, auto destination, auto progress) {
             return framed(destination, [&](int descriptor) {
                 return FileWriter::streamFileReplace(descriptor, *file, byteView("a"), byteView("b"), token, progress);
             });
         }},
        {"saving an edited document", 48 * MiB,
         [=](auto file, auto destination, auto progress) {
             auto lineIndex = std::make_shared<LineIndex>();
             lineIndex->buildSynchronously(*file);
             auto document = EditedDocument::unedited(
                 file, lineIndex, std::make_shared<AddBuffer>(AddBuffer::defaultSpillThreshold, spillFolder));
             // Twelve bytes inserted at offset 5 make the document differ from its file, while the
             // rest of the output still comes from the input.
             document->replace({5, 5}, byteView("<<inserted>>"), std::nullopt);
             return framed(destination, [&](int descriptor) {
                 return FileWriter::streamDocument(descriptor, *document, token, progress);
             });
         }},
        {"regular-expression rewrite", 1 * MiB,
         [](auto file, auto destination, auto progress) {
             auto rule = RegexReplacementRule::make("a+", "<$0>", RegexOptions{});
             return counted(StreamedRewriter::saveRegexReplacementSynchronously(snapshotOf(file), *rule, destination,
                                                                               token, progress, window));
         }},
        {"line filter", 1 * MiB,
         [](auto file, auto destination, auto progress) {
             return counted(StreamedRewriter::filterLines(snapshotOf(file), [](std::string_view) { return true; },
                                                          destination, token, window, progress));
         }},
        {"transcoding", 1 * MiB,
         [](auto file, auto destination, auto progress) {
             const PieceSnapshot snapshot = snapshotOf(file);
             return framed(destination, [&](int descriptor) {
                 return StreamedRewriter::streamTranscoding(descriptor, snapshot, TextEncoding::latin1, token,
                                                            window, progress);
             });
         }},
    };
}

class SourceShrinkTest : public DocumentFixture {};

// The input is cut to a few bytes from a second thread at the first progress report, as a log
// rotation by copy-and-truncate does while a long write runs.
TEST_F(SourceShrinkTest, AnInputCutShortDuringAWriteFailsItAndKeepsTheDestination) {
    for (const Operation& operation : operations(dir.path())) {
        SCOPED_TRACE(operation.name);
        const std::string input = dir.file("input.txt");
        {
            // Sparse, with lines, so that every writer has full windows to go through.
            int descriptor = ::open(input.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // Sets the full size without writing data. The loop then puts "aaa\n" at the start of
            // each 4096-byte block: 256 writes for 1 MiB, the last at offset 1,044,480, so the
            // size stays as set.
            ASSERT_EQ(::ftruncate(descriptor, operation.inputSize), 0);
            for (int64_t offset = 0; offset < operation.inputSize; offset += 4096)
                ASSERT_EQ(::pwrite(descriptor, "aaa\n", 4, offset), 4);
            ::close(descriptor);
        }
        auto file = MappedFile::open(input);
        ASSERT_TRUE(file);
        const std::string destination = dir.write("out.txt", "old");
        bool truncated = false;
        WriteResult result = operation.run(file, destination, [&](double) {
            if (truncated) return;
            // Joining before the callback returns means the file is already 10 bytes long when the
            // writer goes on, so the result does not hang on thread timing.
            std::thread([&] { EXPECT_EQ(::truncate(input.c_str(), 10), 0); }).join();
            truncated = true;
        });
        // Without a report the input was never cut, and the checks below would say nothing about
        // shrinking.
        EXPECT_TRUE(truncated) << "no progress before the end";
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), WriteError::fileChanged());
        EXPECT_EQ(result.error().description(), "The file changed on disk while it was being read.");
        EXPECT_EQ(TempDir::read(destination), "old");
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename().string().find(".quorvex-tmp"), std::string::npos);
        fs::remove(input);
    }
}

TEST_F(SourceShrinkTest, AShrinkWithinTheLastPageIsSeenWithoutAnyFault) {
    auto file = mapFile("small.txt", std::string(100, 'x'));
    EXPECT_FALSE(file->fileShrank());
    // Offset 70 now lies past the end of the file but in a page that still has file bytes behind
    // it. Reading a page wholly past the end would raise SIGBUS instead.
    ASSERT_EQ(::truncate(dir.file("small.txt").c_str(), 50), 0);
    EXPECT_EQ(file->bytes()[70], 0); // the rest of the page reads as zeros: no signal flags it
    EXPECT_TRUE(file->fileShrank());
    ASSERT_EQ(::truncate(dir.file("small.txt").c_str(), 100), 0);
    EXPECT_TRUE(file->fileShrank()) << "growing back does not restore the bytes that were read";
}

} // namespace
} // namespace quorvex::testing
