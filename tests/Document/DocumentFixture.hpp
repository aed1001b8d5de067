#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "Engine/AddBuffer.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/LineIndex.hpp"
#include "Engine/UndoStack.hpp"
#include "Storage/MappedFile.hpp"
#include "Support/TempDir.hpp"

namespace quorvex::testing {

inline std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Documents over small files in a private folder; add buffers spill into that folder.
class DocumentFixture : public ::testing::Test {
protected:
    using Piece = PieceTable::Piece;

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
        return EditedDocument::unedited(file, indexOf(*file), makeAddBuffer(spillThreshold));
    }

    static std::shared_ptr<LineIndex> indexOf(const MappedFile& file) {
        auto index = std::make_shared<LineIndex>();
        index->buildSynchronously(file);
        return index;
    }

    static std::string contents(const EditedDocument& document) {
        return text(document.bytes({0, document.length()}));
    }

    static void type(EditedDocument& document, int64_t offset, std::string_view characters) {
        for (char c : characters) {
            document.replace({offset, offset}, byteView(std::string_view(&c, 1)), std::nullopt);
            ++offset;
        }
    }

    TempDir dir;
};

} // namespace quorvex::testing
