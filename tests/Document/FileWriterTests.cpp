#include <gmock/gmock.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Document/DocumentFixture.hpp"
#include "Engine/FileWriter.hpp"
#include "Platform/Dispatch.hpp"

namespace quorvex::testing {
namespace {

using namespace std::chrono_literals;
using FileWriter::WriteError;
namespace fs = std::filesystem;

constexpr int64_t MiB = 1'048'576;

class FileWriterTest : public DocumentFixture {
protected:
    // Names in the folder other than the given ones: leftovers of a failed write.
    std::vector<std::string> strayFiles(const fs::path& folder, std::vector<std::string> expected) {
        std::vector<std::string> stray;
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::string name = entry.path().filename().string();
            if (std::find(expected.begin(), expected.end(), name) == expected.end()) stray.push_back(name);
        }
        return stray;
    }
    // A file of size zero bytes that takes no disk space, with marker bytes written at offsets.
    std::shared_ptr<MappedFile> sparseFile(std::string_view name, int64_t size,
                                           std::vector<std::pair<int64_t, std::string>> markers = {}) {
        std::string path = dir.file(name);
        int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(::ftruncate(descriptor, size), 0);
        for (const auto& [offset, bytes] : markers) {
            EXPECT_EQ(::pwrite(descriptor, bytes.data(), bytes.size(), offset), ssize_t(bytes.size()));
        }
        ::close(descriptor);
        return MappedFile::open(path);
    }
    static mode_t modeOf(const std::string& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mode & 07777;
    }
    FileWriter::WriteResult replaceAll(std::string_view input, std::string_view pattern, std::string_view replacement,
                                       const std::string& destination) {
        auto file = mapFile("input.txt", input);
        CancelToken token;
        return FileWriter::saveLiteralReplacementSynchronously(*file, byteView(pattern), byteView(replacement), destination, token);
    }
};

TEST_F(FileWriterTest, ErrorTextsAreTheUsersSentences) {
    // The path and the system's reason in its words, never a bare errno.
    const std::string denied = std::strerror(EACCES), full = std::strerror(ENOSPC), crossed = std::strerror(EXDEV);
    EXPECT_EQ(WriteError::cannotOpenTempFile(EACCES).description(), "Could not create the temporary file: " + denied + ".");
    EXPECT_EQ(WriteError::cannotOpenTempFile(EACCES).writing("/d/a.txt").description(),
              "Could not create the temporary file beside /d/a.txt: " + denied + ".");
    EXPECT_EQ(WriteError::writeFailed(ENOSPC).writing("/d/a.txt").description(), "Could not write /d/a.txt: " + full + ".");
    EXPECT_EQ(WriteError::writeFailed(0).description(), "Could not write the file: No space left on device.");
    EXPECT_EQ(WriteError::renameFailed(EXDEV).writing("/d/a.txt").description(),
              "Could not put the written file in place of /d/a.txt: " + crossed + ".");
    // Errors that name their own file keep it.
    EXPECT_EQ(WriteError::targetChanged("/d/kept").writing("/d/a.txt"), WriteError::targetChanged("/d/kept"));
    EXPECT_EQ(WriteError::cancelled().description(), "Save was cancelled.");
}

TEST_F(FileWriterTest, SavesPiecesFromMappingSpilledAddBufferAndRetiredMappingInOrder) {
    // A threshold of 4 bytes makes the add buffer spill to its file.
    auto first = makeDocument("alpha beta gamma\n", "first.txt", 4);
    first->replace({6, 10}, byteView("BETA-BETA"), std::nullopt);
    const std::string saved = dir.file("first.txt");
    CancelToken token;
    ASSERT_TRUE(FileWriter::saveDocumentSynchronously(*first, saved, token));
    EXPECT_EQ(TempDir::read(saved), "alpha BETA-BETA gamma\n");
    ASSERT_TRUE(first->addBuffer().isSpilled());

    // The next document refers to the old mapping through its history: undoing brings back
    // retired bytes, and the save writes them.
    auto savedFile = MappedFile::open(saved);
    EditedDocument second(savedFile, first->sharedEditModel(), indexOf(*savedFile), *first);
    second.replace({0, 5}, byteView("ALPHA"), std::nullopt);
    second.undoStack().undo(second);
    second.undoStack().undo(second);
    ASSERT_EQ(second.retiredFiles().size(), 1u);
    ASSERT_TRUE(FileWriter::saveDocumentSynchronously(second, saved, token));
    EXPECT_EQ(TempDir::read(saved), "alpha beta gamma\n");
    EXPECT_THAT(strayFiles(dir.path(), {"first.txt", "document.txt"}), ::testing::IsEmpty());
}

TEST_F(FileWriterTest, ASavedDocumentTakesNoMoreDiskSpaceThanItsBytes) {
    // Blocks are reserved before the pieces are written; none may be left past the end, whether
    // the edits shrink or grow the file.
    std::string contents;
    while (contents.size() < 4 * MiB) contents += "a line of the original file\n";
    for (const int64_t delta : {-int64_t(MiB), int64_t(MiB)}) {
        SCOPED_TRACE(delta);
        auto document = makeDocument(contents, "source.txt");
        if (delta < 0)
            document->replace({MiB, 2 * MiB}, byteView(""), std::nullopt);
        else
            document->replace({MiB, MiB}, byteView(std::string(std::size_t(delta), 'x')), std::nullopt);
        const std::string saved = dir.file("saved.txt");
        CancelToken token;
        ASSERT_TRUE(FileWriter::saveDocumentSynchronously(*document, saved, token));
        struct stat info {};
        ASSERT_EQ(::stat(saved.c_str(), &info), 0);
        EXPECT_EQ(info.st_size, int64_t(contents.size()) + delta);
        EXPECT_EQ(TempDir::read(saved), text(document->bytes({0, document->length()})));
        const int64_t rounded = (info.st_size + info.st_blksize - 1) / info.st_blksize * info.st_blksize;
        EXPECT_LE(int64_t(info.st_blocks) * 512, rounded + info.st_blksize); // one block for the extent map at most
    }
}

TEST_F(FileWriterTest, EmptyDocumentGivesAnEmptyFileAndFullProgress) {
    Dispatch::RunLoop loop;
    Dispatch::setMainQueueDriver(&loop);
    std::shared_ptr<const EditedDocument> document = makeDocument("");
    std::vector<double> reports;
    std::optional<FileWriter::WriteResult> outcome;
    FileWriter::saveDocument(document, dir.file("out.txt"), std::make_shared<CancelToken>(),
                     [&](double fraction) { reports.push_back(fraction); },
                     [&](FileWriter::WriteResult result) { outcome = result; });
    EXPECT_TRUE(loop.runUntil([&] { return outcome.has_value(); }, 5s));
    Dispatch::setMainQueueDriver(nullptr);
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_THAT(reports, ::testing::ElementsAre(1.0));
    EXPECT_EQ(TempDir::read(dir.file("out.txt")), "");
}

TEST_F(FileWriterTest, KeepsTheDestinationsPermissionBitsWhateverTheMask) {
    const mode_t previousMask = ::umask(077);
    const std::string existing = dir.write("shared.txt", "old");
    ::chmod(existing.c_str(), 0640);
    auto write = [](int descriptor) { return FileWriter::writeBytes(descriptor, byteView("new")); };
    EXPECT_TRUE(FileWriter::performWrite(existing, write));
    EXPECT_EQ(modeOf(existing), 0640u);

    ::umask(022);
    const std::string fresh = dir.file("fresh.txt");
    EXPECT_TRUE(FileWriter::performWrite(fresh, write));
    EXPECT_EQ(modeOf(fresh), 0644u);
    ::umask(previousMask);
}

TEST_F(FileWriterTest, SavingThroughASymbolicLinkUpdatesTheTargetAndKeepsTheLink) {
    fs::create_directory(dir.path() / "real");
    const std::string target = dir.write("real/target.txt", "old");
    fs::create_symlink("real/target.txt", dir.path() / "link.txt");
    fs::create_symlink("link.txt", dir.path() / "link-to-link.txt");
    auto write = [](int descriptor) { return FileWriter::writeBytes(descriptor, byteView("new")); };
    ASSERT_TRUE(FileWriter::performWrite(dir.file("link-to-link.txt"), write));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.txt"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link-to-link.txt"));
    EXPECT_EQ(TempDir::read(target), "new");
    EXPECT_THAT(strayFiles(dir.path() / "real", {"target.txt"}), ::testing::IsEmpty());
}

TEST_F(FileWriterTest, NeverOpensAFileOrLinkThatStandsAtTheTemporaryName) {
    const std::string destination = dir.write("doc.txt", "old");
    const std::string victim = dir.write("victim.txt", "precious");
    fs::create_symlink(victim, destination + ".quorvex-tmp");
    const std::string leftover = dir.write("doc.txt.quorvex-tmp.x", "someone else's");
    auto write = [](int descriptor) { return FileWriter::writeBytes(descriptor, byteView("new")); };
    ASSERT_TRUE(FileWriter::performWrite(destination, write));
    EXPECT_EQ(TempDir::read(destination), "new");
    EXPECT_EQ(TempDir::read(victim), "precious");
    EXPECT_EQ(TempDir::read(leftover), "someone else's");
}

TEST_F(FileWriterTest, AFailedStreamOrRenameRemovesTheTemporaryFileAndKeepsTheDestination) {
    const std::string destination = dir.write("doc.txt", "old");
    auto failing = [](int descriptor) -> FileWriter::WriteResult {
        FileWriter::writeBytes(descriptor, byteView("partial"));
        return WriteError::writeFailed(5);
    };
    auto result = FileWriter::performWrite(destination, failing);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), WriteError::writeFailed(5).writing(destination));
    EXPECT_EQ(TempDir::read(destination), "old");
    auto throwing = [](int) -> FileWriter::WriteResult { throw AddedBytesReadError("unreadable"); };
    EXPECT_THROW(FileWriter::performWrite(destination, throwing), AddedBytesReadError);

    // A folder in the destination's place is refused before anything is written.
    fs::create_directories(dir.path() / "folder" / "inside");
    auto write = [](int descriptor) { return FileWriter::writeBytes(descriptor, byteView("new")); };
    result = FileWriter::performWrite(dir.file("folder"), write);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), WriteError::notRegularFile(dir.file("folder")));
    EXPECT_THAT(strayFiles(dir.path(), {"doc.txt", "folder"}), ::testing::IsEmpty());

    result = FileWriter::performWrite(dir.file("missing/doc.txt"), write);
    EXPECT_EQ(result.error(), WriteError::cannotOpenTempFile(ENOENT).writing(dir.file("missing/doc.txt")));
}

// A folder the writer cannot write into: a read-only mount when running as root (who ignores
// permission bits), else a folder without write permission.
class ReadOnlyFolder {
public:
    ReadOnlyFolder(const fs::path& path, std::string_view destinationContents) : path_(path) {
        fs::create_directory(path);
        asRoot_ = ::geteuid() == 0;
        if (asRoot_) {
            if (::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=1m") != 0) return;
            mounted_ = true;
        }
        std::ofstream(path / "doc.txt") << destinationContents;
        ready_ = asRoot_ ? ::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0
                         : ::chmod(path.c_str(), 0555) == 0;
    }
    ~ReadOnlyFolder() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
        ::chmod(path_.c_str(), 0755);
    }
    bool ready() const { return ready_; }
    int expectedError() const { return asRoot_ ? EROFS : EACCES; }

private:
    fs::path path_;
    bool asRoot_ = false, mounted_ = false, ready_ = false;
};

TEST_F(FileWriterTest, AReadOnlyFolderFailsBeforeAnyByteIsWritten) {
    ReadOnlyFolder folder(dir.path() / "locked", "old");
    if (!folder.ready()) GTEST_SKIP() << "cannot make a read-only folder here";
    bool streamed = false;
    auto result = FileWriter::performWrite(dir.file("locked/doc.txt"), [&](int) {
        streamed = true;
        return FileWriter::WriteResult();
    });
    EXPECT_EQ(result.error(), WriteError::cannotOpenTempFile(folder.expectedError()).writing(dir.file("locked/doc.txt")));
    EXPECT_FALSE(streamed);
    EXPECT_EQ(TempDir::read(dir.file("locked/doc.txt")), "old");
    EXPECT_THAT(strayFiles(dir.path() / "locked", {"doc.txt"}), ::testing::IsEmpty());
}

TEST_F(FileWriterTest, AFullFileSystemFailsTheWriteAndKeepsTheDestination) {
    // A 64 KiB file system when possible, else a file-size limit; both cut a write short and then
    // refuse the rest.
    fs::path folder = dir.path() / "small";
    fs::create_directory(folder);
    const bool mounted = ::geteuid() == 0 && ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") == 0;
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (!mounted) {
        rlimit limit = previous;
        limit.rlim_cur = 65536;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    const std::string destination = (folder / "doc.txt").string();
    std::ofstream(destination) << "old";
    auto document = makeDocument("");
    document->replace({0, 0}, Bytes(MiB, 'x'), std::nullopt);
    CancelToken token;
    auto result = FileWriter::saveDocumentSynchronously(*document, destination, token);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), WriteError::writeFailed(mounted ? ENOSPC : EFBIG).writing(destination));
    EXPECT_EQ(TempDir::read(destination), "old");
    EXPECT_THAT(strayFiles(folder, {"doc.txt"}), ::testing::IsEmpty());
    if (mounted) ::umount2(folder.c_str(), MNT_DETACH);
}

// Each writer finds the destination replaced by the other now and then: such a write keeps its
// text beside the destination instead, or, put in place the moment the other's file arrived, keeps
// that file beside it. Every write ends whole in one place or the other.
TEST_F(FileWriterTest, ConcurrentWritersToOneDestinationNeverMix) {
    const std::string destination = dir.write("doc.txt", "old");
    const std::string a(2 * MiB, 'a'), b(2 * MiB, 'b');
    std::mutex lock;
    std::vector<std::string> kept;
    std::atomic<int> otherFailures{0};
    auto writer = [&](const std::string& contents) {
        for (int i = 0; i < 10; ++i) {
            auto result = FileWriter::performWrite(
                destination, [&](int descriptor) { return FileWriter::writeBytes(descriptor, byteView(contents)); });
            if (result) continue;
            using Kind = FileWriter::WriteError::Kind;
            const Kind kind = result.error().kind;
            if (kind != Kind::targetChanged && kind != Kind::keptReplaced) {
                ++otherFailures;
                continue;
            }
            std::lock_guard guard(lock);
            kept.push_back(fs::path(result.error().path).filename().string());
            // Not put in place, the write's own text is kept; put in place the moment the other
            // write's file arrived, that file is kept whole.
            const std::string keptText = TempDir::read(result.error().path);
            if (kind == Kind::targetChanged) EXPECT_EQ(keptText, contents);
            else EXPECT_TRUE(keptText == a || keptText == b);
        }
    };
    std::thread first(writer, std::cref(a)), second(writer, std::cref(b));
    first.join();
    second.join();
    EXPECT_EQ(otherFailures.load(), 0);
    EXPECT_LT(kept.size(), 20u) << "some write replaced the destination";
    const std::string result = TempDir::read(destination);
    EXPECT_TRUE(result == a || result == b);
    kept.push_back("doc.txt");
    EXPECT_THAT(strayFiles(dir.path(), kept), ::testing::IsEmpty());
}

TEST_F(FileWriterTest, LiteralReplaceIsLeftmostAndNonOverlapping) {
    struct Case {
        const char *input, *pattern, *replacement, *expected;
    } cases[] = {
        {"aaa", "aa", "b", "ba"},     {"aaaa", "aa", "", ""},       {"", "x", "y", ""},
        {"abc", "abcd", "z", "abc"},  {"xabx", "x", "<>", "<>ab<>"}, {"no match", "q", "z", "no match"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + std::string(" / ") + c.pattern);
        const std::string out = dir.file("out.txt");
        ASSERT_TRUE(replaceAll(c.input, c.pattern, c.replacement, out));
        EXPECT_EQ(TempDir::read(out), c.expected);
    }
}

TEST_F(FileWriterTest, LiteralReplaceWithMoreMatchesThanOneGatheredWriteTakes) {
    // Thousands of matches in one window need several gathered writes.
    std::string input, expected;
    for (int i = 0; i < 5000; ++i) {
        input += "ab" + std::to_string(i) + ",";
        expected += "<>" + std::to_string(i) + ",";
    }
    const std::string out = dir.file("out.txt");
    ASSERT_TRUE(replaceAll(input, "ab", "<>", out));
    EXPECT_EQ(TempDir::read(out), expected);
}

TEST_F(FileWriterTest, LongWritesKeepEveryByteInOrder) {
    // (A long write cut short is in AFullFileSystemFailsTheWriteAndKeepsTheDestination.)
    // Pieces around the length the writes go out in, long and short, one and many.
    std::string text(3 * MiB + 12345, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = char('a' + (i * 7 + i / 4099) % 26);
    const std::vector<std::size_t> cuts{0, 1, 262143, 262144, 262145, 300000, 300001, MiB, 2 * MiB + 3, text.size()};
    const std::string out = dir.file("out.txt");
    for (const bool gathered : {false, true}) {
        SCOPED_TRACE(gathered ? "gathered" : "one piece at a time");
        const int descriptor = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(descriptor, 0);
        std::vector<iovec> pieces;
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
            auto* from = reinterpret_cast<uint8_t*>(text.data() + cuts[i]);
            const std::size_t length = cuts[i + 1] - cuts[i];
            if (gathered) {
                pieces.push_back({from, length});
            } else {
                EXPECT_TRUE(FileWriter::writeBytes(descriptor, from, int64_t(length)));
            }
        }
        if (gathered) {
            EXPECT_TRUE(FileWriter::writeGathered(descriptor, pieces));
        }
        ::close(descriptor);
        EXPECT_EQ(TempDir::read(out), text);
    }
}

TEST_F(FileWriterTest, LiteralReplaceFindsMatchesAcrossBlockBoundaries) {
    const int64_t slice = FileWriter::blockLength;
    auto file = sparseFile("big.bin", slice + 8, {{slice - 1, "XY"}, {slice - 3, "XY"}, {slice + 6, "XY"}});
    CancelToken token;
    const std::string out = dir.file("out.bin");
    ASSERT_TRUE(FileWriter::saveLiteralReplacementSynchronously(*file, byteView("XY"), byteView("z"), out, token));
    std::string expected(std::size_t(slice + 8), '\0');
    expected.replace(std::size_t(slice + 6), 2, "z");
    expected.replace(std::size_t(slice - 1), 2, "z");
    expected.replace(std::size_t(slice - 3), 2, "z");
    EXPECT_EQ(TempDir::read(out), expected);
}

// The file is read in parts on several threads; a match that runs over the border of two parts
// decides where the next part's matches start, so runs of the pattern's own letters across every
// border of a MiB must be replaced exactly as one pass from the start replaces them.
TEST_F(FileWriterTest, LiteralReplaceOfRunsAcrossReadBordersIsLeftmostAndNonOverlapping) {
    std::string input(std::size_t(10 * MiB + 100), '.');
    for (int64_t border = MiB, k = 0; border <= 10 * MiB; border += MiB, ++k) {
        const std::size_t length = std::size_t(2 + k % 5), start = std::size_t(border - 1 - k % 3);
        input.replace(start, length, std::string(length, 'a'));
    }
    input.replace(input.size() - 3, 3, "aaa"); // and a run cut by the end of the file
    auto reference = [](std::string text, const std::string& pattern, const std::string& replacement) {
        std::string result;
        std::size_t at = 0;
        for (std::size_t found; (found = text.find(pattern, at)) != std::string::npos; at = found + pattern.size())
            result.append(text, at, found - at).append(replacement);
        return result.append(text, at);
    };
    for (const auto& [pattern, replacement] : {std::pair<std::string, std::string>{"aa", "b"}, {"aaa", "XYZW"},
                                               {".a", ""}}) {
        SCOPED_TRACE(pattern);
        const std::string out = dir.file("out.txt");
        ASSERT_TRUE(replaceAll(input, pattern, replacement, out));
        EXPECT_TRUE(TempDir::read(out) == reference(input, pattern, replacement));
    }
}

TEST_F(FileWriterTest, ProgressRisesAtLeastEvery32MiBAndCancelAtAnyReportKeepsTheDestination) {
    // 100 MiB of zero bytes without a match: reports rise at least every 32 MiB (more often when a
    // block takes longer than the report period) and end at 1.0. Cancel at the first report, half
    // way and at the last one (the stream is done, the file not yet in place) ends the write there:
    // no further report, the destination keeps its bytes and nothing is left beside it.
    auto file = sparseFile("big.bin", 100 * MiB);
    const std::string out = dir.write("out.bin", "old");
    using Save = std::function<FileWriter::WriteResult(int, CancelToken&, const FileWriter::Progress&)>;
    auto document = EditedDocument::unedited(file, indexOf(*file), makeAddBuffer());
    const std::pair<const char*, Save> writers[] = {
        {"literal replace",
         [&](int fd, CancelToken& token, const FileWriter::Progress& progress) {
             return FileWriter::streamLiteralReplace(fd, file->bytes(), byteView("x"), byteView("y"), token, progress);
         }},
        {"file replace, read ahead of the writes",
         [&](int fd, CancelToken& token, const FileWriter::Progress& progress) {
             return FileWriter::streamFileReplace(fd, *file, byteView("x"), byteView("y"), token, progress);
         }},
        {"document", [&](int fd, CancelToken& token, const FileWriter::Progress& progress) {
             return FileWriter::streamDocument(fd, *document, token, progress);
         }},
    };
    for (const auto& [name, save] : writers) {
        SCOPED_TRACE(name);
        std::vector<double> reports;
        CancelToken token;
        auto stream = [&](int fd) { return save(fd, token, [&](double f) { reports.push_back(f); }); };
        // Measure progress without writing the whole file to disk: the stream is cut after it.
        FileWriter::performWrite(out, [&](int fd) {
            stream(fd);
            return FileWriter::WriteResult(WriteError::cancelled());
        });
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), 1.0);
        double previous = 0;
        for (double report : reports) {
            EXPECT_GT(report, previous);
            EXPECT_LE(report - previous, 0.32 + 1e-9);
            previous = report;
        }

        for (double cancelFrom : {0.0, 0.5, 1.0}) {
            SCOPED_TRACE(cancelFrom);
            reports.clear();
            CancelToken cancelling;
            auto result = FileWriter::performWrite(
                out,
                [&](int fd) {
                    return save(fd, cancelling, [&](double f) {
                        EXPECT_FALSE(cancelling.isCancelled()); // nothing more once cancelled
                        reports.push_back(f);
                        if (f >= cancelFrom) cancelling.cancel();
                    });
                },
                0644, &cancelling);
            EXPECT_EQ(result.error(), WriteError::cancelled());
            ASSERT_FALSE(reports.empty());
            EXPECT_GE(reports.back(), cancelFrom);
            EXPECT_EQ(TempDir::read(out), "old");
            EXPECT_THAT(strayFiles(dir.path(), {"big.bin", "out.bin", "document.txt"}), ::testing::IsEmpty());
        }
    }
}

TEST_F(FileWriterTest, ADiskSlowerThanOneBlockPerReportPeriodStillSeesProgressEachBlock) {
    // 8 MiB into a pipe drained 1 MiB per 100 ms, as a slow disk takes it: far less than 32 MiB, yet
    // a report comes about once a block.
    auto file = sparseFile("slow.bin", 8 * MiB);
    auto document = EditedDocument::unedited(file, indexOf(*file), makeAddBuffer());
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::thread disk([reading = ends[0]] {
        std::vector<char> buffer(static_cast<std::size_t>(MiB));
        while (true) {
            std::this_thread::sleep_for(100ms);
            for (int64_t got = 0; got < MiB;) {
                const ssize_t count = ::read(reading, buffer.data(), std::size_t(MiB - got));
                if (count <= 0) return;
                got += count;
            }
        }
    });
    std::vector<double> reports;
    CancelToken token;
    const auto result = FileWriter::streamDocument(ends[1], *document, token, [&](double f) { reports.push_back(f); });
    ::close(ends[1]);
    disk.join();
    ::close(ends[0]);
    EXPECT_TRUE(result);
    EXPECT_GE(reports.size(), 6u);
    EXPECT_EQ(reports.back(), 1.0);
}

} // namespace
} // namespace quorvex::testing
