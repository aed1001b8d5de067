/*
 * Runs literal searches over whole documents and compares the byte ranges found. A scan is started
 * on a document, reports back through the main queue, and is waited for by driving a run loop that
 * the fixture installs for each test. The cases cover unedited and edited text, an edit made while
 * a scan runs, and the length at which matches become capped.
 */
#include <gmock/gmock.h>

#include "Document/DocumentFixture.hpp"
#include "Engine/DocumentSearch.hpp"
#include "Platform/Dispatch.hpp"
#include "Search/SearchScan.hpp"

namespace quorvex::testing {
namespace {

using namespace std::chrono_literals;

class DocumentSearchTest : public DocumentFixture {
protected:
    void SetUp() override { Dispatch::setMainQueueDriver(&loop); }
    // The driver is a pointer to a member of this fixture, so it is cleared before the loop is
    // destroyed.
    void TearDown() override { Dispatch::setMainQueueDriver(nullptr); }

    static std::shared_ptr<SearchScan> literal(std::string_view query) {
        return SearchScan::literal(query, true, SearchScan::defaultScanWindow, TextEncoding::utf8);
    }
    // The afterStart hook runs between the start and the first turn of the loop, which lets a test
    // edit the document while the scan is under way.
    std::vector<ByteRange> search(const EditedDocument& document, std::string_view query,
                                  const std::function<void()>& afterStart = {}) {
        auto scan = literal(query);
        DocumentSearch::start(*scan, document, [] {}); // each report wakes the loop
        if (afterStart) afterStart();
        EXPECT_TRUE(loop.runUntil([&] { return scan->isComplete(); }, 5s));
        return scan->matches({0, std::numeric_limits<int64_t>::max()});
    }

    Dispatch::RunLoop loop;
};

TEST_F(DocumentSearchTest, FindsWhatTheUserSeesAndSnapshotsThePieces) {
    auto document = makeDocument("one two one\nthree one");
    const std::vector<ByteRange> onFile{{0, 3}, {8, 11}, {18, 21}};
    EXPECT_EQ(search(*document, "one"), onFile);

    // Edited and undone back to the file's text: searched through its pieces, with the same result.
    type(*document, 3, "one");
    // The three typed bytes add a match at 3 and move the later ones by three, so 8 becomes 11 and
    // 18 becomes 21.
    EXPECT_EQ(search(*document, "one"), (std::vector<ByteRange>{{0, 3}, {3, 6}, {11, 14}, {21, 24}}));
    document->undoStack().undo(*document);
    ASSERT_TRUE(document->pieceTable().hasEdits());
    EXPECT_EQ(search(*document, "one"), onFile);

    // Typing after the start does not change what the running scan reads.
    EXPECT_EQ(search(*document, "one", [&] { document->replace({0, 3}, byteView("ONE"), std::nullopt); }), onFile);
}

TEST_F(DocumentSearchTest, MatchesAreCappedAbove4MiB) {
    auto document = makeDocument(std::string(SearchScan::uncappedLength - 1, 'a'));
    auto scanOf = [&] {
        auto scan = literal("a");
        DocumentSearch::start(*scan, *document, nullptr);
        // Only the limit is wanted and it is known once the scan has started, so the scan need not
        // finish.
        scan->stop();
        return scan->matchLimit();
    };
    // The first byte brings the length to exactly uncappedLength, still without a cap; the second
    // goes one past it.
    type(*document, 0, "b");
    EXPECT_EQ(scanOf(), std::numeric_limits<int64_t>::max());
    type(*document, 0, "b");
    EXPECT_EQ(scanOf(), SearchScan::defaultMatchLimit);
}

} // namespace
} // namespace quorvex::testing
