/*
 * Puts one text into two kinds of storage, so that search code can be tested on reads that cross
 * from mapped bytes to added ones and back. Each cutAt call copies every second stretch into the
 * shared add buffer.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Engine/AddBuffer.hpp"
#include "Search/SegmentedText.hpp"
#include "Storage/MappedFile.hpp"
#include "Support/TempDir.hpp"

namespace quorvex::testing {

// A text on disk, and the same text as a piece list that alternates between the file's bytes
// and added bytes at the given cut points.
struct SearchFixture {
    // Declared first, so it is destroyed after the members that refer to files in it.
    TempDir folder;
    std::shared_ptr<const MappedFile> file;
    std::shared_ptr<AddBuffer> added;

    explicit SearchFixture(const std::string& text) {
        file = MappedFile::open(folder.write("text", text));
        added = std::make_shared<AddBuffer>(AddBuffer::defaultSpillThreshold, folder.path());
    }

    // Cuts must ascend and stay within the file. "abcdef" cut at 2 and 4 gives "ab" from the file,
    // "cd" from the buffer, "ef" from the file.
    PieceSnapshot cutAt(std::vector<int64_t> cuts) const {
        std::vector<PieceTable::Piece> pieces;
        int64_t from = 0;
        cuts.push_back(file->size());
        bool fromFile = true;
        for (int64_t to : cuts) {
            // A zero or repeated cut is dropped without switching the source, so neighbours still
            // alternate.
            if (to <= from) continue;
            if (fromFile) {
                pieces.push_back({PieceTable::Piece::Source::original(), from, to - from});
            } else {
                ByteRange stored = added->append(file->bytes({from, to}));
                pieces.push_back({PieceTable::Piece::Source::added(), stored.lowerBound, stored.count()});
            }
            fromFile = !fromFile;
            from = to;
        }
        return PieceSnapshot(std::move(pieces), file, added, {});
    }

    PieceSnapshot everyBytes(int64_t step) const {
        std::vector<int64_t> cuts;
        for (int64_t at = step; at < file->size(); at += step) cuts.push_back(at);
        return cutAt(cuts);
    }
};

} // namespace quorvex::testing
