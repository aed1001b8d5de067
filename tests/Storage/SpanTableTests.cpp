#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Engine/AddBuffer.hpp"
#include "Storage/SpanTable.hpp"
#include "Support/TempDir.hpp"

using namespace quorvex;
using quorvex::testing::TempDir;
using Piece = PieceTable::Piece;
using Source = Piece::Source;

namespace {

Piece original(int64_t start, int64_t length) { return {Source::original(), start, length}; }
Piece added(int64_t start, int64_t length) { return {Source::added(), start, length}; }

// A ten-byte file with two added bytes inserted at offset 4, the add buffer holding "XYZ...".
struct TenByteFile {
    std::string text = "0123456789";
    AddBuffer buffer{1 << 20, "unused"};
    PieceTable table{10};
    TenByteFile() {
        buffer.append(byteView("XYZW"));
        EXPECT_TRUE(table.replace({4, 4}, ByteRange{0, 2}).empty());
    }
    std::string contents() const { return std::string(stringView(table.bytes({0, table.length()}, byteView(text), buffer))); }
};

} // namespace

TEST(PieceTable, EmptyFileHasNoPieceAndInsertionAtZeroNeverGrows) {
    PieceTable table(0);
    EXPECT_EQ(table.pieceCount(), 0);
    EXPECT_EQ(table.length(), 0);
    EXPECT_TRUE(table.pieces({0, 0}).empty());
    EXPECT_FALSE(table.hasEdits());
    table.replace({0, 0}, ByteRange{0, 3});
    EXPECT_EQ(table.pieces({0, 3}), std::vector<Piece>{added(0, 3)});
    table.replace({0, 0}, ByteRange{3, 4}); // offset 0: nothing ends there
    EXPECT_EQ(table.pieces({0, 4}), (std::vector<Piece>{added(3, 1), added(0, 3)}));
    EXPECT_TRUE(table.invariantsHold());
}

TEST(PieceTable, TypingGrowsTheAddedPieceThatEndsAtTheCaret) {
    TenByteFile file;
    EXPECT_EQ(file.table.pieces({0, 12}), (std::vector<Piece>{original(0, 4), added(0, 2), original(4, 6)}));
    EXPECT_EQ(file.table.pieceCount(), 3);

    EXPECT_TRUE(file.table.replace({6, 6}, ByteRange{2, 3}).empty());
    EXPECT_EQ(file.table.pieceCount(), 3);
    EXPECT_EQ(file.table.pieces({4, 7}), std::vector<Piece>{added(0, 3)});
    EXPECT_EQ(file.contents(), "0123XYZ456789");

    // Not contiguous in the add buffer: a new piece.
    file.table.replace({7, 7}, ByteRange{0, 1});
    EXPECT_EQ(file.table.pieceCount(), 4);
    // At the start of the added piece the piece ending there is original: no growth.
    file.buffer.append(byteView("Q"));
    file.table.replace({4, 4}, ByteRange{3, 4});
    EXPECT_EQ(file.table.pieces({3, 6}), (std::vector<Piece>{original(3, 1), added(3, 1), added(0, 1)}));
    EXPECT_EQ(file.contents(), "0123WXYZX456789");
    EXPECT_TRUE(file.table.invariantsHold());
}

TEST(PieceTable, ReplacementsSplitOnlyInsidePiecesAndReuseSlots) {
    TenByteFile file;
    // Ends exactly at a piece border: one split at 2 only.
    auto removed = file.table.replace({2, 6}, std::vector<Piece>{original(8, 1)});
    EXPECT_EQ(removed, (std::vector<Piece>{original(2, 2), added(0, 2)}));
    EXPECT_EQ(file.contents(), "018456789");
    EXPECT_EQ(file.table.pieceCount(), 3);

    // Inside one piece: cut in two around the inserted pieces; empty pieces are skipped.
    removed = file.table.replace({5, 6}, std::vector<Piece>{added(1, 0), added(2, 2)});
    EXPECT_EQ(removed, std::vector<Piece>{original(6, 1)});
    EXPECT_EQ(file.contents(), "01845ZW789");
    EXPECT_EQ(file.table.pieceCount(), 5);

    // Deleting everything returns every piece in order and frees every slot.
    removed = file.table.replace({0, file.table.length()}, ByteRange{4, 4});
    EXPECT_EQ(removed, (std::vector<Piece>{original(0, 2), original(8, 1), original(4, 2), added(2, 2), original(7, 3)}));
    EXPECT_EQ(file.table.length(), 0);
    EXPECT_EQ(file.table.pieceCount(), 0);
    file.table.replace({0, 0}, std::vector<Piece>{original(0, 10), added(0, 4)});
    EXPECT_EQ(file.contents(), "0123456789XYZW");
    EXPECT_TRUE(file.table.invariantsHold());

    // A replacement that inserts nothing visible still counts as an edit.
    PieceTable untouched(5);
    untouched.replace({2, 2}, std::vector<Piece>{added(0, 0)});
    EXPECT_TRUE(untouched.hasEdits());
    EXPECT_EQ(untouched.pieceCount(), 2); // the split at 2, nothing inserted
}

TEST(PieceTable, ReadingClampsToTheDocumentAndReadsRetiredSources) {
    TenByteFile file;
    std::string old = "abcdef";
    ByteView retired[] = {byteView("unused"), byteView(old)};
    file.table.replace({0, 1}, std::vector<Piece>{{Source::retired(1), 2, 3}});
    const struct {
        ByteRange range;
        const char* expected;
    } cases[] = {
        {{12, 19}, "89"}, {{-3, 2}, "cd"}, {{-5, -1}, ""}, {{20, 30}, ""}, {{5, 5}, ""}, {{2, 9}, "e123XY4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range.lowerBound);
        EXPECT_EQ(stringView(file.table.bytes(c.range, byteView(file.text), file.buffer, retired)), c.expected);
    }
    EXPECT_EQ(file.table.pieces({-3, 1}), (std::vector<Piece>{{Source::retired(1), 2, 1}}));
}

// Random edits against a plain string, with an add buffer that spills after a few bytes.
TEST(PieceTable, RandomEditsMatchAByteStringModel) {
    TempDir dir;
    std::string text = "first line\nsecond line\n\nthird\n";
    std::string model = text;
    AddBuffer buffer(32, dir.path() / "Spill");
    PieceTable table(static_cast<int64_t>(text.size()));
    std::mt19937_64 random(7);
    auto below = [&](int64_t n) { return n <= 0 ? 0 : static_cast<int64_t>(random() % static_cast<uint64_t>(n)); };
    int64_t caret = 3;
    for (int step = 0; step < 3000; ++step) {
        int64_t size = static_cast<int64_t>(model.size());
        if (step % 3 == 0) {
            // Typing at the caret, mostly growing the previous piece.
            std::string typed(1, static_cast<char>('a' + step % 26));
            caret = std::min(caret, size);
            table.replace({caret, caret}, buffer.append(byteView(typed)));
            model.insert(static_cast<size_t>(caret), typed);
            ++caret;
        } else {
            int64_t lo = below(size + 1);
            int64_t hi = lo + below(std::min<int64_t>(size - lo, 20) + 1);
            std::string inserted(static_cast<size_t>(below(6)), static_cast<char>('A' + step % 26));
            if (step % 7 == 0) {
                // Re-insert existing bytes by their pieces, as undo and copies do.
                int64_t from = below(size + 1), to = from + below(size - from + 1);
                inserted = model.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
                table.replace({lo, hi}, table.pieces({from, to}));
            } else {
                table.replace({lo, hi}, buffer.append(byteView(inserted)));
            }
            model.replace(static_cast<size_t>(lo), static_cast<size_t>(hi - lo), inserted);
            caret = lo + static_cast<int64_t>(inserted.size());
        }
        if (step % 97 == 0 || step == 2999) {
            ASSERT_TRUE(table.invariantsHold()) << step;
            ASSERT_EQ(table.length(), static_cast<int64_t>(model.size()));
            ASSERT_EQ(stringView(table.bytes({0, table.length()}, byteView(text), buffer)), model) << step;
            int64_t lo = below(table.length() + 1), hi = lo + below(table.length() - lo + 1);
            int64_t covered = 0;
            for (const Piece& piece : table.pieces({lo, hi})) covered += piece.length;
            ASSERT_EQ(covered, hi - lo);
        }
    }
    EXPECT_TRUE(buffer.isSpilled());
}
