#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <random>

#include "Document/DocumentFixture.hpp"
#include "Engine/StatisticsScan.hpp"
#include "Platform/Dispatch.hpp"
#include "Support/ImmediateMainQueue.hpp"

namespace quorvex::testing {
namespace {

using Counts = StatisticsScan::Counts;

// The definitions, byte by byte.
Counts reference(std::string_view text, TextEncoding encoding) {
    Counts counts;
    bool inside = false;
    for (unsigned char byte : text) {
        const bool whitespace = byte == ' ' || (byte >= 9 && byte <= 13);
        if (!whitespace && !inside) ++counts.words;
        inside = !whitespace;
        if (!(encoding == TextEncoding::utf8 && (byte & 0xC0) == 0x80)) ++counts.characters;
    }
    return counts;
}

class StatisticsScanTest : public DocumentFixture {
protected:
    Counts countFile(std::string_view contents, TextEncoding encoding, int64_t block = StatisticsScan::mappingBlockLength) {
        auto file = mapFile("counted.txt", contents);
        auto scan = std::make_shared<StatisticsScan>(encoding, block);
        scan->runSynchronously(*file);
        EXPECT_TRUE(scan->isComplete());
        EXPECT_EQ(scan->bytesScanned(), int64_t(contents.size()));
        return {scan->wordCount(), scan->characterCount()};
    }
};

TEST_F(StatisticsScanTest, definitions) {
    struct Row {
        std::string text;
        TextEncoding encoding;
        int64_t words, characters;
    } rows[] = {
        {"alpha beta\tgamma\n", TextEncoding::utf8, 3, 17},
        {"caf\xC3\xA9 ok", TextEncoding::utf8, 2, 7},          // é is one character in UTF-8
        {"caf\xC3\xA9 ok", TextEncoding::windows1252, 2, 8},   // and two in Windows-1252
        {"a\xC2\xA0" "b", TextEncoding::utf8, 1, 3},             // no-break space joins words
        {" \t\n\v\f\r ", TextEncoding::utf8, 0, 7},
        {"ends inside", TextEncoding::utf8, 2, 11},
        {"", TextEncoding::utf8, 0, 0},
    };
    for (const Row& row : rows) {
        Counts counts = countFile(row.text, row.encoding);
        EXPECT_EQ(counts.words, row.words) << row.text;
        EXPECT_EQ(counts.characters, row.characters) << row.text;
    }
}

TEST_F(StatisticsScanTest, countsDoNotDependOnBlocksOrPieces) {
    // Random text over few bytes, so words and UTF-8 sequences are cut at every kind of boundary,
    // long enough for the wide counters to be summed several times.
    const char alphabet[] = {'a', 'b', ' ', '\n', '\t', '\x0B', '\xC3', '\xA9', '\xE2', '\x82', '\xAC', '\x85'};
    std::mt19937 random(7);
    std::string text;
    for (int i = 0; i < 20'000; ++i) text += alphabet[random() % sizeof alphabet];
    for (TextEncoding encoding : {TextEncoding::utf8, TextEncoding::latin1}) {
        const Counts expected = reference(text, encoding);
        for (int64_t block : {15, 16, 17, 4081, 1 << 20}) {
            Counts counts = countFile(text, encoding, block);
            EXPECT_EQ(counts.words, expected.words) << block;
            EXPECT_EQ(counts.characters, expected.characters) << block;
        }
    }
    // An edited document over pieces: a word and a UTF-8 sequence split between pieces.
    auto document = makeDocument("ab cd\xC3", "pieces.txt");
    document->replace({5, 5}, byteView("\xA9xy"), std::nullopt);
    document->replace({1, 1}, byteView("zz"), std::nullopt);
    const std::string contents = DocumentFixture::contents(*document);
    for (int64_t block : {1, 2, 3, 1 << 20}) {
        auto scan = std::make_shared<StatisticsScan>(TextEncoding::utf8, StatisticsScan::mappingBlockLength, block);
        scan->runSynchronously(document->snapshot());
        EXPECT_EQ(scan->wordCount(), reference(contents, TextEncoding::utf8).words) << block;
        EXPECT_EQ(scan->characterCount(), reference(contents, TextEncoding::utf8).characters) << block;
        EXPECT_EQ(scan->bytesScanned(), int64_t(contents.size()));
    }
}

TEST_F(StatisticsScanTest, backgroundScanReportsOnTheMainQueueAndEditedDocumentsCountTheirPieces) {
    Dispatch::RunLoop loop;
    Dispatch::setMainQueueDriver(&loop);
    auto document = makeDocument("one two\nthree");
    document->replace({3, 3}, byteView(" and a half"), std::nullopt);
    auto scan = std::make_shared<StatisticsScan>(TextEncoding::utf8, 4, 4);
    int reports = 0;
    scan->start(*document, [&] { ++reports; });
    EXPECT_TRUE(loop.runUntil([&] { return scan->isComplete() && reports > 0; }, std::chrono::seconds(5)));
    loop.runUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(scan->wordCount(), 6);
    EXPECT_EQ(scan->characterCount(), 24);
    EXPECT_GT(reports, 1);
    Dispatch::setMainQueueDriver(nullptr);
}

TEST_F(StatisticsScanTest, aStoppedScanEndsEarlyAndIsComplete) {
    auto file = mapFile("long.txt", std::string(1000, 'x'));
    auto scan = std::make_shared<StatisticsScan>(TextEncoding::utf8, 10);
    scan->stop();
    scan->runSynchronously(*file);
    EXPECT_TRUE(scan->isComplete());
    EXPECT_LT(scan->bytesScanned(), scan->totalBytes());
    EXPECT_EQ(scan->totalBytes(), 1000);
}

TEST_F(StatisticsScanTest, unreadableAddedBytesEndTheScanAsReadFailed) {
    auto document = makeDocumentWithUnreadableInsertion("one two\nthree", 3, " and a half");
    auto scan = std::make_shared<StatisticsScan>(TextEncoding::utf8, StatisticsScan::mappingBlockLength, 4);
    scan->runSynchronously(document->snapshot());
    EXPECT_TRUE(scan->readFailed());
    EXPECT_TRUE(scan->isComplete());
    EXPECT_LT(scan->bytesScanned(), scan->totalBytes());
    EXPECT_EQ(scan->wordCount(), 1);  // "one", read before the inserted bytes

    auto readable = makeDocument("one two");
    scan = std::make_shared<StatisticsScan>(TextEncoding::utf8);
    scan->runSynchronously(readable->snapshot());
    EXPECT_FALSE(scan->readFailed());
}

TEST_F(StatisticsScanTest, aStopTakesEffectWithinOneBlock) {
    // Stopped at its first report, a scan of many blocks ends after that block, however many
    // processors share the counting.
    ImmediateMainQueue immediate;
    constexpr int64_t block = 1 << 17;
    auto file = mapFile("blocks.txt", std::string(64 * block, 'x'));
    auto scan = std::make_shared<StatisticsScan>(TextEncoding::utf8, block);
    // The reports run on the scan's thread. The scan is complete before its last report runs, so
    // the test waits for that report itself, and the reports share nothing on the test's stack.
    struct Reports {
        std::mutex mutex;
        std::condition_variable arrived;
        std::vector<int64_t> scanned;
        bool last = false;
    };
    auto reports = std::make_shared<Reports>();
    scan->start(file, [reports, counted = scan.get()] {  // the running scan holds itself
        const bool complete = counted->isComplete();
        counted->stop();
        std::lock_guard guard(reports->mutex);
        reports->scanned.push_back(counted->bytesScanned());
        reports->last = complete;
        reports->arrived.notify_all();
    });
    std::unique_lock lock(reports->mutex);
    ASSERT_TRUE(reports->arrived.wait_for(lock, std::chrono::seconds(30), [&] { return reports->last; }));
    ASSERT_EQ(reports->scanned.size(), 2u);  // the stopped block's report and the final one
    EXPECT_EQ(reports->scanned.front(), block);
    EXPECT_EQ(scan->bytesScanned(), block);
}

} // namespace
} // namespace quorvex::testing
