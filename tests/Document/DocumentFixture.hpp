/*
 * Builds documents for the tests. Text is written to a file in a private folder, mapped and
 * indexed, then joined with a fresh edit model, add buffer and undo stack. Test classes derive
 * from the fixture, edit what it returns and read the result back as a string. One variant routes
 * the add buffer's file reads through replaceable system calls, so that they can be made to fail
 * once the document is set up.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "Engine/AddBuffer.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/LineIndex.hpp"
#include "Engine/MappedFile.hpp"
#include "Engine/SpillFile.hpp"
#include "Engine/UndoStack.hpp"
#include "Support/TempDir.hpp"

namespace quorvex::testing {

inline std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Documents over small files in a private folder; add buffers spill into that folder.
class DocumentFixture : public ::testing::Test {
protected:
    using Piece = PieceTable::Piece;

    // The check is non-fatal because GoogleTest's ASSERT macros cannot be used in a function that
    // returns a value.
    std::shared_ptr<MappedFile> mapFile(std::string_view name, std::string_view contents) {
        auto file = MappedFile::open(dir.write(name, contents));
        EXPECT_TRUE(file);
        return file;
    }

    std::shared_ptr<AddBuffer> makeAddBuffer(int64_t spillThreshold = AddBuffer::defaultSpillThreshold) {
        return std::make_shared<AddBuffer>(spillThreshold, dir.path());
    }

    std::unique_ptr<EditedDocument> makeDocument(std::string_view contents, std::string_view name = "document.txt",
                                                 int64_t spillThreshold = AddBuffer::defaultSpillThreshold) {
        auto file = mapFile(name, contents);
        return std::make_unique<EditedDocument>(file, std::make_shared<EditModel>(), indexOf(*file),
                                                makeAddBuffer(spillThreshold),
                                                std::make_shared<UndoStack>());
    }

    // A document whose added bytes can no longer be read back (every read of the spill file
    // fails), holding contents with inserted put in at offset at.
    std::unique_ptr<EditedDocument> makeDocumentWithUnreadableInsertion(std::string_view contents, int64_t at,
                                                                        std::string_view inserted) {
        auto standard = SpillFile::SystemCalls::standard();
        // Shared by pointer: the read call outlives this function and has to see the flag change
        // after it was copied into the lambda.
        auto failing = std::make_shared<bool>(false);
        auto calls = std::make_shared<const SpillFile::SystemCalls>(SpillFile::SystemCalls{
            standard->pwrite,
            [standard, failing](int fd, void* data, size_t count, off_t offset) -> ssize_t {
                if (!*failing) return standard->pread(fd, data, count, offset);
                errno = EIO;
                return -1;
            },
            standard->openUnnamed});
        // The threshold of 0 below sends the inserted bytes to the spill file, where the replaced
        // read call governs them.
        auto file = mapFile("unreadable.txt", contents);
        auto document = std::make_unique<EditedDocument>(file, std::make_shared<EditModel>(), indexOf(*file),
                                                         std::make_shared<AddBuffer>(0, dir.path(), calls),
                                                         std::make_shared<UndoStack>());
        document->replace({at, at}, byteView(inserted), std::nullopt);
        *failing = true;
        return document;
    }

    // The index is built before this returns, so a test need not wait for it.
    static std::shared_ptr<LineIndex> indexOf(const MappedFile& file) {
        auto index = std::make_shared<LineIndex>();
        index->buildSynchronously(file);
        return index;
    }

    static std::string contents(const EditedDocument& document) {
        return text(document.bytes({0, document.length()}));
    }

    // Makes one edit per byte, as keystrokes would arrive: "abc" at 10 becomes insertions at 10,
    // 11 and 12. A multi-byte character would be split over several edits.
    static void type(EditedDocument& document, int64_t offset, std::string_view characters) {
        for (char c : characters) {
            document.replace({offset, offset}, byteView(std::string_view(&c, 1)), std::nullopt);
            ++offset;
        }
    }

    TempDir dir;
};

} // namespace quorvex::testing
