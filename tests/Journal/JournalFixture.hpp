/*
 * Gives each test a document, its mapping, an add buffer and a journal, timed by a clock that the
 * test moves by hand. Text enters through append, which feeds buffer and journal alike, and the
 * range it returns becomes a piece through added.
 */
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "Engine/AddBuffer.hpp"
#include "Engine/EditJournal.hpp"
#include "Journal/FakeFlushClock.hpp"
#include "Storage/MappedFile.hpp"
#include "Support/TempDir.hpp"

namespace quorvex::testing {

// A document file, its add buffer and its journal under a private root, driven by a fake clock.
class JournalFixture : public ::testing::Test {
protected:
    using Piece = PieceTable::Piece;

    void SetUp() override {
        documentPath = dir.write("document.txt", "Hello, world\n");
        file = MappedFile::open(documentPath);
        root = dir.path() / "Journals";
        buffer = std::make_unique<AddBuffer>(int64_t(1) << 30, dir.path());
        journal = makeJournal();
    }

    // Each call gives another journal on the same folder and clock, so a test can reopen what an
    // earlier one wrote.
    std::unique_ptr<EditJournal> makeJournal() {
        return std::make_unique<EditJournal>(EditJournal::directory(documentPath, root), clock);
    }

    // Appends text to the add buffer and records it as an edit would.
    ByteRange append(std::string_view text) {
        // Both must get the same bytes in the same order, since a piece of added text is just a
        // start and a length.
        ByteRange range = buffer->append(byteView(text));
        journal->recordAppend(byteView(text));
        return range;
    }

    static Piece added(ByteRange range) { return {Piece::Source::added(), range.lowerBound, range.count()}; }
    static Piece original(int64_t start, int64_t length) { return {Piece::Source::original(), start, length}; }

    std::string contents(const std::filesystem::path& path) const { return TempDir::read(path.string()); }
    static int64_t fileSize(const std::filesystem::path& path) {
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0 ? status.st_size : -1;
    }
    static void setModified(const std::filesystem::path& path, long seconds, long nanoseconds) {
        timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        // Without following links, the time lands on a symbolic link itself and not on its target.
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }

    // Members are destroyed in reverse order, so the journal goes while buffer, clock and folder
    // still exist.
    TempDir dir;
    std::string documentPath;
    std::shared_ptr<MappedFile> file;
    std::filesystem::path root;
    std::shared_ptr<FakeFlushClock> clock = std::make_shared<FakeFlushClock>();
    std::unique_ptr<AddBuffer> buffer;
    std::unique_ptr<EditJournal> journal;
};

} // namespace quorvex::testing
