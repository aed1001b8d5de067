#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <thread>
#include <random>
#include <set>

#include "Editing/LineSetOperation.hpp"
#include "Editing/LineSource.hpp"
#include "Editing/LineSpill.hpp"
#include "Editing/StreamedLines.hpp"
#include "Platform/Dispatch.hpp"
#include "Storage/BlockReader.hpp"
#include "Storage/MappedFile.hpp"
#include "Support/TempDir.hpp"

using namespace quorvex;
using namespace quorvex::LineOperations;
using quorvex::testing::TempDir;

namespace {

const std::string eAcute = "\xC3\xA9";      // U+00E9
const std::string eCombining = "e\xCC\x81"; // U+0065 U+0301, canonically equivalent

// A text of about 60 KB with everything the operations tell apart: repeats, repeats that differ
// only by canonical equivalence or by a CR, empty lines, digit runs for natural order, keys a
// pattern picks out, lines longer than the smallest budgets, and lines only one list holds.
std::string text(unsigned seed, bool finalLineFeed) {
    std::mt19937 random(seed);
    std::string out;
    std::vector<std::string> earlier;
    for (int n = 0; n < 1200; ++n) {
        std::string line;
        switch (random() % 60 == 0 ? 9 : random() % 9) {
        case 0: line = earlier.empty() ? "first" : earlier[random() % earlier.size()]; break;
        case 1: line = "file" + std::to_string(random() % 40) + ".log id=" + std::to_string(random() % 1000); break;
        case 2: line = "caf" + (random() % 2 ? eAcute : eCombining) + " " + std::to_string(random() % 30); break;
        case 3: line = ""; break;
        case 4: line = "key=" + std::to_string(random() % 50) + " CRLF\r"; break;
        case 9: line = std::string(2000 + random() % 3000, char('a' + random() % 3)); break;
        default:
            line = "line " + std::to_string(random() % 400) + " of worker-" + std::to_string(random() % 12);
            break;
        }
        earlier.push_back(line);
        out += line + "\n";
    }
    if (!finalLineFeed) out += "last line without a line feed";
    return out;
}

// What the operation makes of the whole text in memory, as the lines tools always did, and how
// many lines that is.
std::string inMemory(const LineOperation& operation, const std::string& input, const std::string& other,
                     std::size_t* lineCount = nullptr) {
    LineDocument document(byteView(input), toBytes("\n"), CarriageReturns::keep);
    if (document.lines.empty()) document.endedWithNewline = true;
    LineOperation withOther = operation;
    if (auto* set = std::get_if<SetOperation>(&withOther))
        set->other = LineDocument(byteView(other), toBytes("\n"), CarriageReturns::keep).lines;
    auto result = LineProcessor::apply(withOther, document.lines);
    if (lineCount) *lineCount = result->size();
    const Bytes bytes = document.bytes(*result);
    return std::string(bytes.begin(), bytes.end());
}

struct Streamed {
    std::string output;
    StreamedLines::Counts counts;
    int64_t spillFiles = 0;
};

Streamed streamed(const LineOperation& operation, const TempDir& dir, const std::string& input, const std::string& other,
                  int64_t budget, bool requiresUTF8 = true) {
    auto inputFile = MappedFile::open(dir.write("input.txt", input));
    auto otherFile = MappedFile::open(dir.write("other.txt", other));
    const LineSource inputSource = LineSource::file(inputFile), otherSource = LineSource::file(otherFile);
    StreamedLines::Settings settings;
    settings.memoryBudget = budget;
    settings.spillBeside = dir.file("output.txt");
    settings.requiresUTF8 = requiresUTF8;
    Streamed result;
    const int64_t before = LineSpill::filesMade();
    auto counts = StreamedLines::run(operation, inputSource, &otherSource, settings,
                                     [&](ByteView bytes) { result.output.append(stringView(bytes)); });
    EXPECT_TRUE(counts);
    result.counts = counts.value_or(StreamedLines::Counts{});
    result.spillFiles = LineSpill::filesMade() - before;
    return result;
}

// De-duplication and the set operations, each with its name, CRLF lines compared without their CR.
std::vector<std::pair<std::string, LineOperation>> keyedOperations() {
    LineMatchOptions setOptions;
    setOptions.dropsFinalCarriageReturn = true;
    return {
        {"dedupe", RemoveDuplicateLines{}},
        {"subtract", SetOperation{SetOperationKind::subtract, {}, setOptions}},
        {"intersect", SetOperation{SetOperationKind::intersect, {}, setOptions}},
        {"union", SetOperation{SetOperationKind::union_, {}, setOptions}},
        {"symmetric difference", SetOperation{SetOperationKind::symmetricDifference, {}, setOptions}},
    };
}

} // namespace

// Whatever the budget, every operation gives the bytes the whole text gives in memory; with a
// budget of a few KB each one that holds keys or sorts spills, and leaves nothing beside the
// output.
TEST(StreamedLines, EveryOperationGivesTheBytesOfAnInMemoryRunWhateverTheBudget) {
    TempDir dir;
    LineMatchOptions setOptions;
    setOptions.dropsFinalCarriageReturn = true;
    struct Case {
        std::string name;
        LineOperation operation;
        bool spills;
    };
    const Case cases[] = {
        {"dedupe", RemoveDuplicateLines{}, true},
        {"keep", KeepLinesContaining{"caf" + eAcute, true}, false},
        {"remove", RemoveLinesContaining{"worker-1", true}, false},
        {"sort", SortLines{false, std::nullopt}, true},
        {"natural sort", SortLines{true, std::nullopt}, true},
        {"sort by key", SortLines{false, std::string("id=(\\d+)")}, true},
        {"natural sort by key", SortLines{true, std::string("worker-\\d+")}, true},
        {"regex", ReplaceWithinLines{"(\\d+)", "<$1>"}, false},
        {"subtract", SetOperation{SetOperationKind::subtract, {}, setOptions}, true},
        {"intersect", SetOperation{SetOperationKind::intersect, {}, setOptions}, true},
        {"union", SetOperation{SetOperationKind::union_, {}, setOptions}, true},
        {"symmetric difference", SetOperation{SetOperationKind::symmetricDifference, {}, setOptions}, true},
    };
    const std::string other = text(2, true) + "\xFF only in the other list\r\n";
    for (bool finalLineFeed : {true, false}) {
        const std::string input = text(1, finalLineFeed);
        for (const Case& c : cases) {
            std::size_t expectedLines = 0;
            const std::string expected = inMemory(c.operation, input, other, &expectedLines);
            // A tiny budget spills from the first lines on; a small one once a share of the keys
            // or lines is held, so that held keys and buckets, or runs of several levels, meet.
            // Passes that read a file in blocks may also read it through its mapping.
            for (const auto path : {WholeFileReads::Path::blocks, WholeFileReads::Path::mapping})
            for (int64_t budget : {int64_t(3000), int64_t(20000), StreamedLines::defaultMemoryBudget}) {
                const bool mapped = path == WholeFileReads::Path::mapping;
                SCOPED_TRACE(c.name + ", budget " + std::to_string(budget) + (finalLineFeed ? "" : ", no final LF") +
                             (mapped ? ", through the mapping" : ""));
                WholeFileReadsOverride reads(WholeFileReads{path});
                const Streamed result = streamed(c.operation, dir, input, other, budget);
                EXPECT_TRUE(result.output == expected);
                EXPECT_EQ(result.counts.linesIn, 1200 + (finalLineFeed ? 0 : 1));
                EXPECT_EQ(result.counts.linesOut, int64_t(expectedLines));
                if (budget == 3000) {
                    EXPECT_EQ(result.spillFiles > 0, c.spills);
                }
                if (budget == StreamedLines::defaultMemoryBudget) {
                    EXPECT_EQ(result.spillFiles, 0);
                }
            }
        }
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"input.txt", "other.txt"}));
}

// Lists of a few MiB hold their keys in several shards filled on the processors, with room made
// from the lines of the first window (the whole list, or one of several): whether the lists repeat
// a few keys or hold a key a line, the set operations and de-duplication give the bytes of a run
// in memory.
TEST(StreamedLines, KeysHeldInShardsGiveTheBytesOfAnInMemoryRunForFewAndManyKeys) {
    TempDir dir;
    const auto cases = keyedOperations();
    for (const int64_t distinct : {int64_t(500), int64_t(1) << 40}) {
        std::mt19937_64 random(7);
        std::string input, other;
        for (int64_t n = 0; n < 150'000; ++n) {
            const uint64_t key = random() % uint64_t(distinct);
            input += "message " + std::to_string(key) + " of worker-" + std::to_string(key % 12) + "\n";
            if (n % 2 == 0) other += "message " + std::to_string(random() % uint64_t(distinct) / 2) + " of worker-0\n";
        }
        for (const auto& [name, operation] : cases) {
            const std::string expected = inMemory(operation, input, other);
            for (const int64_t budget : {int64_t(12) << 20, StreamedLines::defaultMemoryBudget}) {
                SCOPED_TRACE(name + (distinct > 500 ? ", a key a line" : ", few keys") + ", budget " + std::to_string(budget));
                EXPECT_TRUE(streamed(operation, dir, input, other, budget).output == expected);
            }
        }
    }
}

// Short lines, a few values repeated over many slices, are told apart by every byte and by their
// length, by de-duplication and by the set operations against a list of some of the same values:
// values that differ only in their last bytes, by a NUL at their end, at the lengths where they no
// longer fit in one word or in the slots for short keys, canonically equivalent ones, and a last
// line without LF that ends the file at the end of a page; with a budget whose stretches of input
// end within the text, and bytes that are not UTF-8 in the input.
TEST(StreamedLines, ShortRepeatedLinesAreToldApartByEveryByteAndTheirLength) {
    TempDir dir;
    std::vector<std::string> values;
    for (std::size_t length = 0; length <= 17; ++length) {
        std::string value(length, 'k');
        for (std::size_t i = 0; i < length; ++i) value[i] = char('a' + i);
        values.push_back(value);
        if (length == 0) continue;
        values.push_back(value + std::string(1, '\0'));
        std::string last = value;
        last.back() = 'Z';
        values.push_back(last);
        values.push_back(value.substr(0, length - 1) + "\r");
    }
    values.push_back(eAcute);
    values.push_back(eCombining);
    const auto cases = keyedOperations();
    std::mt19937 random(5);
    // Lines of values picked at random up to size bytes, ending at the end of a page, with or
    // without LF.
    auto lines = [&](std::size_t size, std::size_t valueCount, bool lineFeedAtEnd) {
        std::string text;
        while (text.size() < size) text += values[random() % valueCount] + "\n";
        text.resize(text.size() / 4096 * 4096 - 4);
        text.resize(text.rfind('\n') + 1);
        while (text.size() % 4096 != 0) text += 'x';
        if (lineFeedAtEnd) text.back() = '\n';
        return text;
    };
    for (const bool lineFeedAtEnd : {true, false}) {
        const std::string input = lines(std::size_t(3) << 20, values.size(), lineFeedAtEnd);
        // Every other value and the equivalent ones: the other list lacks some of the input's keys.
        const std::string other = lines(std::size_t(300) << 10, values.size() - 1, !lineFeedAtEnd);
        for (const auto& [name, operation] : cases) {
            const std::string expected = inMemory(operation, input, other);
            for (const int64_t budget : {int64_t(8) << 20, StreamedLines::defaultMemoryBudget}) {
                SCOPED_TRACE(name + (lineFeedAtEnd ? ", LF at the end" : ", no LF at the end") + ", budget " +
                             std::to_string(budget));
                EXPECT_TRUE(streamed(operation, dir, input, other, budget).output == expected);
            }
        }
    }
    const std::string invalid = lines(std::size_t(1) << 20, values.size(), true) + "ab\xFF\n";
    const std::string other = lines(std::size_t(64) << 10, values.size(), true);
    for (const auto& [name, operation] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(streamed(operation, dir, invalid, other, StreamedLines::defaultMemoryBudget), StreamedLines::NotText);
    }
}

// Long lines beyond ASCII whose scalars normalisation leaves alone, as in JSON of several
// scripts, are their own keys, in memory and a window at a time: a line written with a combining
// mark among them (the first, two in a row, one at the end without LF) still equals its composed
// form for every keyed operation and sorts as it, and bytes that are not UTF-8 fail the run
// whether they come after such a line or before any.
TEST(StreamedLines, LongLinesBeyondAsciiAreTheirOwnKeysButForTheOnesNormalisationChanges) {
    TempDir dir;
    const char* words[] = {"\xD1\x80\xD1\x83\xD1\x81", "\xCE\x95\xCE\xBB", "\xE6\x97\xA5\xE6\x9C\xAC", "Gr\xC3\xBC\xC3\x9F" "e",
                           "\xC3\x86r\xC3\xB8", "payload", "id=", "\",\"", "caf" "\xC3\xA9"};
    std::mt19937 random(13);
    std::vector<std::string> lines;
    for (int n = 0; n < 3000; ++n) {
        if (n > 0 && random() % 8 == 0) {
            lines.push_back(lines[random() % lines.size()]);
            continue;
        }
        std::string line = "{\"id\":" + std::to_string(random() % 2500) + ",\"msg\":\"";
        while (line.size() < 900 + random() % 200) line += std::string(words[random() % std::size(words)]) + " ";
        lines.push_back(line + "\"}");
    }
    // Decomposed forms of lines that stand composed elsewhere, in either list.
    const std::vector<std::string> plain = lines;
    auto decomposed = [&](std::size_t k) { return eCombining + " " + plain[k].substr(0, plain[k].rfind(' ', 300)); };
    auto composed = [&](std::size_t k) { return eAcute + " " + plain[k].substr(0, plain[k].rfind(' ', 300)); };
    for (const std::size_t at : {std::size_t(0), std::size_t(1500), std::size_t(1501)}) {
        lines.insert(lines.begin() + std::ptrdiff_t(at), decomposed(at));
        lines.push_back(composed(at));
    }
    std::string input, other = composed(1500) + "\n" + decomposed(11) + "\n";
    for (std::size_t n = 0; n < lines.size(); ++n) {
        input += lines[n] + "\n";
        if (n % 3 == 0) other += plain[(n * 7) % plain.size()] + "\n";
    }
    input += decomposed(11);
    const auto keyed = keyedOperations();
    std::vector<std::pair<std::string, LineOperation>> cases(keyed.begin(), keyed.end());
    cases.push_back({"sort", SortLines{false, std::nullopt}});
    for (const auto& [name, operation] : cases) {
        const std::string expected = inMemory(operation, input, other);
        for (const int64_t budget : {int64_t(2) << 20, StreamedLines::defaultMemoryBudget}) {
            SCOPED_TRACE(name + ", budget " + std::to_string(budget));
            EXPECT_TRUE(streamed(operation, dir, input, other, budget).output == expected);
            for (const std::string& bad : {input + "\n" + decomposed(3) + " \xFF\n", "Gr\xC3\xBC\xC3\n" + input}) {
                EXPECT_THROW(streamed(operation, dir, bad, other, budget), StreamedLines::NotText);
            }
        }
    }
}

// Tens of thousands of lines are sorted a slice on each processor and the slices merged as they
// are written, in memory and into spilled runs: the bytes are those of one stable sort, with
// repeats in every slice, lines alike in their first 16 bytes and told apart after them, lines
// that are the start of others (also by a NUL), canonically equivalent lines and keys a pattern
// picks out.
TEST(StreamedLines, LinesSortedInSlicesMergeIntoTheOrderOfOneSort) {
    TempDir dir;
    std::mt19937_64 random(11);
    std::string input;
    for (int n = 0; n < 120'000; ++n) {
        std::string line;
        switch (random() % 6) {
        case 0: line = "2026-04-09T10:56:01 same prefix " + std::to_string(random() % 5000); break;
        case 1: line = "repeated line " + std::to_string(random() % 40); break;
        case 2: line = std::string("short", random() % 6) + (random() % 3 == 0 ? std::string(1, '\0') : ""); break;
        case 3: line = "caf" + (random() % 2 ? eAcute : eCombining) + " id=" + std::to_string(random() % 900); break;
        default: line = "id=" + std::to_string(random() % 100'000) + " of worker-" + std::to_string(random() % 12); break;
        }
        input += line + "\n";
    }
    const std::pair<std::string, LineOperation> cases[] = {
        {"sort", SortLines{false, std::nullopt}},
        {"sort by key", SortLines{false, std::string("id=(\\d+)")}},
    };
    for (const auto& [name, operation] : cases) {
        const std::string expected = inMemory(operation, input, "");
        for (const int64_t budget : {int64_t(6) << 20, StreamedLines::defaultMemoryBudget}) {
            SCOPED_TRACE(name + ", budget " + std::to_string(budget));
            const Streamed result = streamed(operation, dir, input, "", budget);
            EXPECT_TRUE(result.output == expected);
            EXPECT_EQ(result.spillFiles > 0, budget < StreamedLines::defaultMemoryBudget);
        }
    }
}

// A run split into many buckets keeps the numbers of each bucket's kept lines in files until the
// end: their write buffers are given back as each bucket is done, or they would hold the budget
// many times over.
TEST(StreamedLines, SpillFilesNeverBufferMoreThanTheBudgetAtOnce) {
    TempDir dir;
    std::string input, other;
    for (int64_t n = 0; n < 1'400'000; ++n) {
        const std::string line = "line " + std::to_string(n * 7919 % 1'000'003) + " of worker-" + std::to_string(n % 64) + "\n";
        input += line;
        if (n % 10 == 0) other += n % 20 ? line : "only in the other list " + std::to_string(n) + "\n";
    }
    const int64_t budget = 4 << 20;
    LineMatchOptions setOptions;
    setOptions.dropsFinalCarriageReturn = true;
    const std::pair<std::string, LineOperation> cases[] = {
        {"dedupe", RemoveDuplicateLines{}},
        {"sort", SortLines{false, std::nullopt}},
        {"subtract", SetOperation{SetOperationKind::subtract, {}, setOptions}},
        {"union", SetOperation{SetOperationKind::union_, {}, setOptions}},
        {"symmetric difference", SetOperation{SetOperationKind::symmetricDifference, {}, setOptions}},
    };
    for (const auto& [name, operation] : cases) {
        SCOPED_TRACE(name);
        LineSpill::resetWriteBuffersPeak();
        const Streamed result = streamed(operation, dir, input, other, budget);
        EXPECT_GT(result.spillFiles, 32);
        EXPECT_LE(LineSpill::writeBuffersPeak(), budget);
    }
}

TEST(StreamedLines, EdgesOfTheTextAreKeptAsTheyAre) {
    TempDir dir;
    struct Case {
        std::string input, other;
        LineOperation operation;
        std::string output;
    };
    const Case cases[] = {
        {"", "", SortLines{}, ""},
        {"", "x\n", SetOperation{SetOperationKind::union_, {}, {}}, "x\n"},
        {"", "x\n", SetOperation{SetOperationKind::subtract, {}, {}}, ""},
        {"", "", RemoveDuplicateLines{}, ""},
        {"", "", KeepLinesContaining{"a", true}, ""},
        {"", "", ReplaceWithinLines{"a", "b"}, ""},
        {"\n", "", RemoveDuplicateLines{}, "\n"},
        {"b\na", "", SortLines{}, "a\nb"},
        {"b\r\na\r\n", "", SortLines{}, "a\r\nb\r\n"},
        {"a\n\n\nb\n", "", RemoveDuplicateLines{}, "a\n\nb\n"},
    };
    for (const Case& c : cases) {
        for (int64_t budget : {int64_t(64), int64_t(1 << 20)}) {
            EXPECT_EQ(streamed(c.operation, dir, c.input, c.other, budget).output, c.output) << c.input;
            EXPECT_EQ(inMemory(c.operation, c.input, c.other), c.output) << c.input;
        }
    }
}

// keep and remove read a file in blocks far shorter than a long line: such a line is viewed in the
// file's mapping instead, whole, among lines read into the blocks.
TEST(StreamedLines, LinesLongerThanTheBlocksAreKeptAndRemovedWhole) {
    TempDir dir;
    std::string input;
    for (int n = 0; n < 40; ++n) {
        input += "short line " + std::to_string(n) + (n % 3 ? "" : " worker-1") + "\n";
        if (n % 4 == 1) input += std::string(150'000 + n, 'a') + (n % 8 == 1 ? " worker-1" : "") + std::string(n, 'b') + "\n";
    }
    input += std::string(70'000, 'c') + " worker-1";
    for (const int64_t block : {int64_t(4096), WholeFileReads::defaultBlockLength}) {
        WholeFileReadsOverride reads({WholeFileReads::Path::blocks, block});
        for (const LineOperation& operation : {LineOperation(KeepLinesContaining{"worker-1", true}), LineOperation(RemoveLinesContaining{"worker-1", true})}) {
            const std::string expected = inMemory(operation, input, "");
            EXPECT_GT(expected.size(), 150'000u);
            EXPECT_TRUE(streamed(operation, dir, input, "", StreamedLines::defaultMemoryBudget).output == expected) << block;
        }
    }
}

// keep and remove of a text of many blocks, the processors scanning blocks side by side: every
// line is written once, in order, where a line ends just before a block, at its last byte or
// right after it, a few KiB after it, where the text looked for spans two blocks, and where a line
// runs over one block or several; with CRLF, text beyond ASCII, and the text ending on a block's edge or
// without a LF. Bytes not UTF-8 in a late block fail the run.
TEST(StreamedLines, KeepAndRemoveOverManyBlocksWriteEveryLineOnceInOrder) {
    TempDir dir;
    const int64_t block = 16 << 10;
    WholeFileReadsOverride reads({WholeFileReads::Path::blocks, block / 4}); // scanned four at a time
    const std::string needle = "worker-1]";
    std::mt19937 random(13);
    std::string input;
    // A line of length bytes before its LF, or more with the text looked for or a CR.
    auto line = [&](std::size_t length, bool exact = false) {
        std::string text;
        while (text.size() < length) text += random() % 5 == 0 ? "caf" + eAcute + " " : "word ";
        text.resize(length); // may cut a scalar: its lead byte is replaced
        if (!text.empty() && uint8_t(text.back()) >= 0xC0) text.back() = 'e';
        if (!exact && random() % 3 == 0) text.insert(random() % (text.size() + 1), needle);
        if (!exact && random() % 4 == 0) text += "\r";
        input += text + "\n";
    };
    while (input.size() < (std::size_t(3) << 19)) {
        const std::size_t edge = (input.size() / block + 1) * block;
        switch (random() % 8) {
        case 0: line(edge - input.size() - 1, true); break;              // its LF the block's last byte
        case 1: line(edge - input.size(), true); break;                  // its LF the next block's first
        case 5: line(edge + block - input.size() - 1, true); break;      // the next block's only LF its last byte
        case 2: input.append(edge - input.size() - 4, 'x'); input += needle + "\n"; break; // the text spans the edge
        case 3: line(block + random() % (block / 8)); break;             // over a block
        case 4: line(3 * block + random() % block); break;               // over several blocks
        case 6: line(edge - input.size() + 1000 + random() % 2500); break; // read on in steps past the edge
        default: line(random() % 300); break;
        }
    }
    const std::size_t edge = input.size() / block * block;
    for (const std::string& end : {std::string(), std::string("last line without a line feed worker-1]")}) {
        std::string text = input.substr(0, edge) + end;
        if (end.empty()) text.back() = '\n';
        for (const LineOperation& operation : {LineOperation(KeepLinesContaining{needle, true}),
                                               LineOperation(RemoveLinesContaining{needle, true})}) {
            std::size_t expectedLines = 0;
            const std::string expected = inMemory(operation, text, "", &expectedLines);
            SCOPED_TRACE(std::string(std::holds_alternative<KeepLinesContaining>(operation) ? "keep" : "remove") +
                         (end.empty() ? ", ending on a block's edge" : ", no final LF"));
            const Streamed result = streamed(operation, dir, text, "", StreamedLines::defaultMemoryBudget);
            EXPECT_TRUE(result.output == expected);
            EXPECT_EQ(result.counts.linesIn, std::count(text.begin(), text.end(), '\n') + (end.empty() ? 0 : 1));
            EXPECT_EQ(result.counts.linesOut, int64_t(expectedLines));
        }
    }
    std::string broken = input;
    broken[broken.size() - 100] = '\xFF';
    EXPECT_THROW(streamed(KeepLinesContaining{needle, true}, dir, broken, "", StreamedLines::defaultMemoryBudget),
                 StreamedLines::NotText);
}

// keep and remove over blocks whose reads come up short (a file cut meanwhile) take those blocks
// from the mapping instead: every line is still written once, in order, and the run's own check of
// the file is left to tell.
TEST(StreamedLines, KeepAndRemoveTakeABlockFromTheMappingWhereItsReadComesUpShort) {
    TempDir dir;
    std::string input;
    for (int n = 0; input.size() < (std::size_t(3) << 20); ++n)
        input += "line " + std::to_string(n) + (n % 5 ? " caf" + eAcute : " worker-1]") + "\n";
    LineSource source = LineSource::file(MappedFile::open(dir.write("input.txt", input)));
    std::atomic<int> shortReads{0};
    source.read = [read = source.read, &shortReads, middle = int64_t(input.size() / 2)](ByteRange range, uint8_t* out) {
        if (range.upperBound > middle) {
            ++shortReads;
            return false;
        }
        return read(range, out);
    };
    StreamedLines::Settings settings;
    settings.spillBeside = dir.file("output.txt");
    settings.requiresUTF8 = true;
    for (const LineOperation& operation : {LineOperation(KeepLinesContaining{"worker-1]", true}), LineOperation(RemoveLinesContaining{"worker-1]", true})}) {
        std::string output;
        const auto counts = StreamedLines::run(operation, source, nullptr, settings, [&](ByteView bytes) { output.append(stringView(bytes)); });
        ASSERT_TRUE(counts);
        EXPECT_TRUE(output == inMemory(operation, input, ""));
    }
    if (Dispatch::activeProcessorCount() > 1) {
        EXPECT_GT(shortReads.load(), 0); // the blocks were read, not viewed
    }
}

// keep and remove do not wait for the processors' pool: with every thread of it busy until the
// run ends, the run scans the blocks itself.
TEST(StreamedLines, KeepAndRemoveEndWhileThePoolIsBusy) {
    TempDir dir;
    std::string input;
    for (int n = 0; input.size() < (std::size_t(3) << 19); ++n)
        input += "line " + std::to_string(n) + (n % 7 ? "" : " worker-1]") + "\n";
    const std::size_t poolThreads = std::max<std::size_t>(Dispatch::activeProcessorCount(), 2);
    std::atomic<std::size_t> started{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    for (std::size_t i = 0; i < poolThreads; ++i)
        Dispatch::asyncGlobal([&started, released] {
            ++started;
            released.wait();
        });
    while (started < poolThreads) std::this_thread::yield();
    const LineOperation operation = RemoveLinesContaining{"worker-1]", true};
    auto run = std::async(std::launch::async, [&] {
        return streamed(operation, dir, input, "", StreamedLines::defaultMemoryBudget).output;
    });
    const bool ended = run.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
    release.set_value();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(run.get() == inMemory(operation, input, ""));
}

// keep and remove of an ASCII text find it in the lines' canonical form, also where that differs
// around ASCII: scalars that become ASCII, marks that compose with the text's last character or
// do not, marks before it, lines not UTF-8, CRLF and a last line without a line feed.
TEST(StreamedLines, AsciiTextIsFoundInTheCanonicalFormOfEachLine) {
    TempDir dir;
    struct Case {
        const char* needle;
        std::string line;
        bool contains;
    };
    const std::string kelvin = "\xE2\x84\xAA", greekQuestionMark = "\xCD\xBE", graveVaria = "\xE1\xBF\xAF";
    const std::string acute = "\xCC\x81", lowLine = "\xCC\xB2", notSign = "\xCC\xB8", nihon = "\xE6\x97\xA5";
    std::vector<Case> cases = {
        {"3K", "at 3" + kelvin + " and falling", true},
        {"3K", "at 3" + kelvin.substr(0, 2) + "\xAB", false}, // U+212B, the Angstrom sign, is not ASCII
        {"t;", "what" + greekQuestionMark, true},
        {"t;", "what\xCD\xBD", false},
        {"`x", graveVaria + "x marks", true},
        {"caf", "cafe" + acute, true},
        {"cafe", "cafe" + acute, false},
        {"cafe", "caf" + eAcute, false},
        {"cafe", "cafe" + lowLine + " underlined", true},  // nothing composes e with U+0332
        {"cafe", "cafe" + lowLine + acute, false},         // U+0301 composes past U+0332
        {"cafe", acute + "cafe" + nihon, true},            // a mark before the text is not part of it
        {"cafe", "cafe" + nihon + acute, true},            // the mark goes with U+65E5
        {"a=", "a=" + notSign, false},
        {"a=", "a=" + notSign + " a= again", true},
        {"e\r", "line\r", true},
        {"e\r", "line\r\r", true},
        {"end", "the end", true},
    };
    // The scalars that become ASCII at every place in the stretches they are looked for in.
    for (std::size_t at = 0; at < 34; ++at) cases.push_back({"3K", std::string(at, ' ') + "\xD0\xB6 3" + kelvin, true});
    std::vector<std::string> needles;
    for (const Case& c : cases)
        if (std::find(needles.begin(), needles.end(), c.needle) == needles.end()) needles.push_back(c.needle);
    for (const std::string& needle : needles) {
        std::string input, kept, removed;
        for (const Case& c : cases) {
            if (c.needle != needle) continue;
            input += c.line + "\nfiller " + nihon + " " + eAcute + "\n";
            (c.contains ? kept : removed) += c.line + "\n";
            removed += "filler " + nihon + " " + eAcute + "\n";
        }
        // A last line without a line feed; when it goes, so does the one of the line before.
        input += "last " + needle;
        kept += "last " + needle;
        removed.pop_back();
        for (const bool keep : {true, false}) {
            SCOPED_TRACE(::testing::PrintToString(needle) + (keep ? " keep" : " remove"));
            const LineOperation operation =
                keep ? LineOperation(KeepLinesContaining{needle, true}) : LineOperation(RemoveLinesContaining{needle, true});
            const std::string expected = keep ? kept : removed;
            EXPECT_EQ(inMemory(operation, input, ""), expected);
            EXPECT_EQ(streamed(operation, dir, input, "", StreamedLines::defaultMemoryBudget).output, expected);
            // Bytes that are not UTF-8 where the text is, around it and elsewhere, when they are let through.
            const std::string invalid = input + "\nbad\xFF" + needle + "\n\xE2\x84" + needle + "\n" + needle + "\xC3\n";
            EXPECT_EQ(streamed(operation, dir, invalid, "", StreamedLines::defaultMemoryBudget, false).output,
                      inMemory(operation, invalid, ""));
        }
    }
}

TEST(StreamedLines, FailuresComeBeforeAnyOutputOrAsTheirOwnErrors) {
    TempDir dir;
    // A pattern that does not compile is told before anything is read, even of an empty input.
    for (const LineOperation& operation :
         {LineOperation{ReplaceWithinLines{"(", ""}}, LineOperation{SortLines{true, std::string("[")}}}) {
        std::string written;
        EXPECT_THROW(streamed(operation, dir, "", "", 1 << 20), LineProcessor::ProcessingError);
    }
    // Bytes that are not UTF-8, here after enough lines to have spilled runs already.
    std::string input = text(3, true) + "\xE9t\xE9\n";
    EXPECT_THROW(streamed(SortLines{}, dir, input, "", 3000), StreamedLines::NotText);
    EXPECT_THROW(streamed(RemoveDuplicateLines{}, dir, input, "", 3000), StreamedLines::NotText);
    // The spill files' folder is gone: the run fails with the write frame's error for it.
    auto file = MappedFile::open(dir.write("input.txt", text(4, true)));
    const LineSource source = LineSource::file(file);
    StreamedLines::Settings settings;
    settings.memoryBudget = 3000;
    settings.spillBeside = dir.file("missing/output.txt");
    try {
        StreamedLines::run(SortLines{}, source, nullptr, settings, [](ByteView) {});
        ADD_FAILURE() << "no failure";
    } catch (const LineSpill::Failure& failure) {
        FileWriter::WriteError expected = FileWriter::WriteError::cannotOpenTempFile(ENOENT);
        expected.reason = dir.file("missing"); // the folder tried, which the sentence names
        EXPECT_EQ(failure.error(), expected);
    }
}

// The document window's streamed set operations write lines as its document does: each kept line
// without the CR of its line break, followed by the document's newline, a last line without a
// line break as it is; the same whether the other list's keys are held or spilled.
TEST(StreamedLines, DocumentLineEndsGiveTheWindowsLines) {
    TempDir dir;
    const std::string input = text(5, false), other = text(6, true);
    auto inputFile = MappedFile::open(dir.write("input.txt", input));
    auto otherFile = MappedFile::open(dir.write("other.txt", other));
    const LineSource inputSource = LineSource::file(inputFile), otherSource = LineSource::file(otherFile);
    // The other list's lines without their CRs, as the window loads them.
    const LineList otherLines = LineDocument(byteView(other), toBytes("\n")).lines;
    LineMatchOptions options;
    options.trimsWhitespace = true;
    for (SetOperationKind kind : {SetOperationKind::subtract, SetOperationKind::intersect}) {
        std::string expected;
        const LineKeyMaker maker(options);
        std::set<std::string> keys;
        for (std::string_view line : otherLines) keys.insert(maker.key(line));
        std::string_view rest = input;
        while (!rest.empty()) {
            const std::size_t lineFeed = rest.find('\n');
            const bool terminated = lineFeed != std::string_view::npos;
            std::string_view line = rest.substr(0, terminated ? lineFeed : rest.size());
            rest.remove_prefix(terminated ? lineFeed + 1 : rest.size());
            if (terminated && !line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (keys.count(maker.key(line)) == (kind == SetOperationKind::intersect ? 1u : 0u))
                expected += std::string(line) + (terminated ? "\r\n" : "");
        }
        LineMatchOptions keyed = options;
        keyed.dropsFinalCarriageReturn = true;
        for (int64_t budget : {int64_t(3000), StreamedLines::defaultMemoryBudget}) {
            StreamedLines::Settings settings;
            settings.memoryBudget = budget;
            settings.spillBeside = dir.file("output.txt");
            settings.documentNewline = toBytes("\r\n");
            std::string output;
            auto counts = StreamedLines::run(SetOperation{kind, {}, keyed}, inputSource, &otherSource, settings,
                                             [&](ByteView bytes) { output.append(stringView(bytes)); });
            ASSERT_TRUE(counts);
            EXPECT_TRUE(output == expected) << "budget " << budget;
        }
    }
}

// A window of megabytes cut after a number of lines ends just after that many LFs wherever the
// limit falls (near its start, about each eighth of it, at its last line or past it), and the
// windows together are the text.
TEST(StreamedLines, WindowsOfMegabytesEndAfterTheirLineLimit) {
    TempDir dir;
    std::mt19937 random(7);
    std::string text;
    std::vector<std::size_t> ends; // just after each LF
    while (text.size() < (std::size_t(5) << 20)) {
        text.append(random() % 3 ? random() % 40 : random() % 600, 'x');
        text += '\n';
        ends.push_back(text.size());
    }
    text += "no line feed";
    const std::size_t lines = ends.size();
    std::vector<std::size_t> limits{1, 1000, lines - 1, lines, lines + 5};
    for (std::size_t eighth = 1; eighth < 8; ++eighth) {
        const auto at = std::size_t(std::lower_bound(ends.begin(), ends.end(), text.size() * eighth / 8) - ends.begin());
        limits.insert(limits.end(), {at - 1, at, at + 1, at + 2});
    }
    const LineSource source = LineSource::file(MappedFile::open(dir.write("lines.txt", text)));
    for (const std::size_t limit : limits) {
        SCOPED_TRACE(limit);
        LineWindows windows(source, text.size());
        windows.limitLines(limit);
        const ByteView first = windows.next();
        EXPECT_EQ(first.size(), limit <= lines ? ends[limit - 1] : text.size());
        std::string whole(stringView(first));
        for (ByteView next = windows.next(); !next.empty(); next = windows.next()) whole += stringView(next);
        EXPECT_TRUE(whole == text);
    }
}
