/*
 * Runs the jobs that read a whole file, such as indexing, statistics, searching, replacing and
 * saving, and checks that reading in blocks gives the same outcome as reading the mapping.
 * WholeFileReadsOverride chooses the kind of read while it is in scope, so outcomes must be
 * gathered inside the scope they stand for. They are collected as strings keyed by job name, the
 * mapping's first, and then compared key by key. The last test cuts the file after opening it and
 * expects block reads to stop there, with writers reporting the change and leaving no output.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <map>
#include <sstream>

#include "Engine/CancelToken.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/FileFormat.hpp"
#include "Engine/FileWriter.hpp"
#include "Engine/LineIndex.hpp"
#include "Engine/StatisticsScan.hpp"
#include "Engine/StreamedRewriter.hpp"
#include "Search/RegexReplacementRule.hpp"
#include "Search/SearchScan.hpp"
#include "Storage/BlockReader.hpp"
#include "Storage/SpanSnapshot.hpp"
#include "Support/TempDir.hpp"

namespace quorvex::testing {
namespace {

// Files whose interesting bytes fall on the borders of small blocks: CRLF pairs, multibyte UTF-8
// (and one invalid byte), matches that run into the next block, overlapping candidates, long lines
// and enough lines for several line-index checkpoints.
std::vector<std::pair<std::string, std::string>> fixtures() {
    // The first string of each pair is used as the file name too, so names must be distinct and
    // valid in a path.
    std::vector<std::pair<std::string, std::string>> result;
    result.push_back({"empty", ""});
    result.push_back({"no final newline", "ERROR alpha\nbeta id=17\ngamma ERR"});
    std::string crlf;
    // Lines whose number is not a multiple of three carry ERROR. The changing line lengths move
    // the CRLF pairs to different places within a block.
    for (int i = 0; i < 40; ++i) crlf += "line " + std::to_string(i) + (i % 3 ? " ERROR" : "") + "\r\n";
    result.push_back({"CRLF", crlf});
    std::string multibyte;
    // Mixes characters of two, three and four bytes, so that small blocks end at different points
    // inside a character.
    for (int i = 0; i < 30; ++i) multibyte += "naïve café 日本語 🙂 id=" + std::to_string(i * 7) + " Érror ERROR\n";
    multibyte += "bad \xff byte ERROR\n";
    result.push_back({"multibyte UTF-8", multibyte});
    // The newline in "ERR\nOR" breaks what would otherwise be a match, and the run of nine a's
    // offers a candidate for "aa" at each of its first eight positions.
    result.push_back({"matches across blocks", "ERRORERRORERR\nORERROR aaaaaaaaa ERRORRORERROR\nERROR"});
    std::string lines;
    for (int i = 0; i < 9000; ++i) {
        // The long lines are at i = 7, 1507 and so on up to 7507, six in all; the rest are a few
        // bytes long.
        lines += i % 1500 == 7 ? std::string(1100 + i % 3, 'L') : "id=" + std::to_string(i % 101);
        lines += i % 5 == 0 ? " ERROR\n" : "\n";
    }
    result.push_back({"checkpoints and long lines", lines});
    return result;
}

// Writes ranges as start+length, so 11 up to 16 becomes "11+5 ". No ranges give an empty string.
std::string listed(const std::vector<ByteRange>& ranges) {
    std::ostringstream out;
    for (ByteRange range : ranges) out << range.lowerBound << '+' << range.count() << ' ';
    return out.str();
}

std::string indexed(LineIndex& index) {
    std::ostringstream out;
    // Puts the counts, checkpoints and long lines into one string, so a single comparison covers
    // them. -1 marks a missing trailing line start, as it cannot be a byte offset.
    out << "lines " << index.lineCount() << " trailing "
        << (index.trailingLineStart() ? index.trailingLineStart()->value : -1) << " rows " << index.totalVisualRows()
        << " checkpoints";
    for (const auto& checkpoint : index.checkpoints()) out << ' ' << checkpoint.byteOffset.value;
    out << " long";
    for (const auto& line : index.longLines()) out << ' ' << line.byteOffset.value << '+' << line.byteLength;
    return out.str();
}

// What every whole-file job makes of one file, keyed by job, under the reads chosen now.
std::map<std::string, std::string> runJobs(const std::string& path, const TempDir& dir) {
    std::map<std::string, std::string> result;
    auto file = MappedFile::open(path);
    // ASSERT macros cannot be used in a function that returns a value, so the failure is added by
    // hand and an empty result returned.
    if (!file) {
        ADD_FAILURE() << "cannot open " << path;
        return result;
    }
    // With the minimum size for parallel work at the largest integer, no file reaches it and the
    // scan stays sequential. The zero used below sends even the empty file the other way.
    LineIndex sequential(LineIndex::ScanTuning{.parallelMinimumSize = std::numeric_limits<int64_t>::max()});
    sequential.buildSynchronously(*file);
    result["index"] = indexed(sequential);
    for (int64_t chunk : {64, 4096}) {
        LineIndex parallel(LineIndex::ScanTuning{.chunkSize = chunk, .parallelMinimumSize = 0, .processorCount = 3});
        parallel.buildSynchronously(*file);
        // Keyed by chunk size, so an index is compared with the mapping's for the same chunks.
        // Nothing here compares it with the sequential index.
        result["index in chunks of " + std::to_string(chunk)] = indexed(parallel);
    }

    StatisticsScan statistics(TextEncoding::utf8, 1000, 1000);
    statistics.runSynchronously(*file);
    result["statistics"] = std::to_string(statistics.wordCount()) + " words " +
                           std::to_string(statistics.characterCount()) + " characters";
    // Two independent line counts, one from the statistics and one from the index, must agree
    // under either kind of read.
    EXPECT_EQ(statistics.lineCount(), sequential.lineCount());

    // Returns nothing, as ASSERT_TRUE requires. A missing scan leaves just this lambda, and its
    // key is then absent from the result.
    auto search = [&](const std::string& name, std::shared_ptr<SearchScan> scan) {
        ASSERT_TRUE(scan) << name;
        scan->runSynchronously(std::shared_ptr<const MappedFile>(file));
        result["search " + name] = listed(scan->matches({0, std::numeric_limits<int64_t>::max()}));
    };
    // Windows of a few dozen bytes make the window merge meet block borders too.
    search("ERROR", SearchScan::literal("ERROR", true, 37, TextEncoding::utf8));
    search("error, any case", SearchScan::literal("error", false, 64, TextEncoding::utf8));
    search("aa", SearchScan::literal("aa", true, 5, TextEncoding::utf8));
    search("café", SearchScan::literal("café", true, 1000, TextEncoding::utf8));
    search("regex id", SearchScan::regularExpression("id=\\d+", RegexOptions{}, 100, TextEncoding::utf8));
    search("regex R+O", SearchScan::regularExpression("R+O", RegexOptions{}, 1 << 20, TextEncoding::utf8));
    // Patterns whose matches may look or reach past a line: one search over the whole file, in
    // stretches of a few dozen bytes.
    for (const char* pattern : {"(?<=id=)\\d+", "ERROR\\s+\\w", "\\A\\w+|\\w+\\z"})
        search(pattern, SearchScan::regularExpression(pattern, RegexOptions{}, 50, TextEncoding::utf8));

    // Not cancelled anywhere in this function, so a save that ends early does so for another
    // reason.
    CancelToken token;
    const std::string literalOutput = dir.file("literal.out");
    auto written = FileWriter::saveLiteralReplacementSynchronously(*file, byteView("ERROR"), byteView("FAILURE"),
                                                                    literalOutput, token);
    // A failed save stores its error text as the outcome, so a failure under one kind of read
    // shows up as a difference.
    result["replace ERROR"] = written ? TempDir::read(literalOutput) : written.error().description();
    const std::string regexOutput = dir.file("regex.out");
    // The patterns mix plain matches with lookbehind, lookahead, whitespace that can run over a
    // line end, and file anchors. In the fixture without a final newline, the last rule changes
    // just the first E and the last R, so its count is 2.
    for (auto [pattern, replacement] : {std::pair{"id=(\\d+)", "id=<$1>"}, std::pair{"(?<=E)RR", "rr"},
                                        std::pair{"é|🙂", "?"}, std::pair{"\\d+(?=\\s)", "#"},
                                        std::pair{"ERROR\\s+", "E "}, std::pair{"\\A\\w|\\w\\z", "^"}}) {
        auto rule = RegexReplacementRule::make(pattern, replacement, RegexOptions{});
        EXPECT_TRUE(rule) << pattern;
        if (!rule) continue;
        auto counted = StreamedRewriter::saveRegexReplacementSynchronously(PieceSnapshot::ofFile(file), *rule,
                                                                           regexOutput, token, nullptr, 48);
        // The count goes in front of the contents, so a wrong count shows even when the written
        // bytes agree. The output must be read here because the next rule writes to the same path.
        result[std::string("replace ") + pattern] = counted.succeeded()
            ? std::to_string(counted.count) + " " + TempDir::read(regexOutput)
            : counted.errorDescription();
    }
    // Saving an edited document copies the unchanged stretches of the original file.
    auto lineIndex = std::make_shared<LineIndex>();
    lineIndex->buildSynchronously(*file);
    auto document = EditedDocument::unedited(file, lineIndex);
    const std::string rewritten = dir.file("rewritten.out");
    for (TextEncoding encoding : {TextEncoding::windows1252, TextEncoding::utf8}) {
        auto converted = StreamedRewriter::saveTranscodedSynchronously(*document, encoding, rewritten, token);
        // The key ends in 1 for UTF-8 and 0 for Windows-1252. Both write to one path, so the file
        // is read before the next round.
        result["transcode " + std::to_string(int(encoding == TextEncoding::utf8))] =
            converted ? TempDir::read(rewritten) : converted.error().description();
    }
    auto filtered = StreamedRewriter::saveFilteredLinesSynchronously(
        *document, [](std::string_view line) { return line.find("ERROR") != std::string_view::npos; }, rewritten,
        token, 64);
    result["keep lines"] = filtered.succeeded() ? TempDir::read(rewritten) : filtered.errorDescription();
    const int64_t length = document->length();
    // Starting at a third of the length takes no notice of line or character borders, so the
    // window can begin in the middle of either.
    result["window of the document"] = stringView(document->bytes({length / 3, length}));
    // Replaces one byte in the middle, or just inserts when the file has at most one byte. This
    // edit comes before the one at offset 0, which moves everything after it by the seven bytes of
    // "<start>"; the other way round, length / 2 would point elsewhere.
    document->replace({length / 2, length / 2 + (length > 1 ? 1 : 0)}, byteView("<edit>"), std::nullopt);
    document->replace({0, 0}, byteView("<start>"), std::nullopt);
    const std::string saved = dir.file("saved.out");
    auto save = FileWriter::saveDocumentSynchronously(*document, saved, token);
    result["save edited"] = save ? TempDir::read(saved) : save.error().description();
    StatisticsScan edited(TextEncoding::utf8, 1000, 7);
    // Scans the edited pieces and not a file, so the count below compares the snapshot with what
    // the save wrote.
    edited.runSynchronously(document->snapshot());
    const std::string text = TempDir::read(saved);
    // Text after the last newline counts as a line: "a\nb" has two lines and "a\n" one. The
    // inserted markers keep the text from being empty, even for the empty fixture.
    EXPECT_EQ(edited.lineCount(), std::count(text.begin(), text.end(), '\n') + (text.ends_with('\n') ? 0 : 1));

    // Small windows put the sampled stretches of format detection across block borders too.
    const FileFormat format = FileFormat::detect(*file, {.headCount = 16, .wholeFileLimit = 40, .windowLength = 24,
                                                         .windowCount = 5});
    result["format"] = format.encoding + " " + format.lineEnding;
    // The file was not touched, so none of the reads above may have marked it as shrunk.
    EXPECT_FALSE(file->fileShrank());
    return result;
}

// Reading blocks into a buffer must give exactly what reading the mapping gives, whatever the
// block size, for every whole-file job.
TEST(WholeFileReads, BlocksOfAnySizeGiveWhatTheMappingGives) {
    TempDir dir;
    for (const auto& [name, text] : fixtures()) {
        const std::string path = dir.write(name, text);
        std::map<std::string, std::string> expected;
        {
            // The inner scope ends this override before the ones for blocks begin.
            WholeFileReadsOverride mapping({WholeFileReads::Path::mapping});
            expected = runJobs(path, dir);
        }
        // The smallest sizes cut inside CRLF pairs and characters, while the largest takes a small
        // fixture in a single read.
        for (int64_t block : {1, 2, 3, 7, 64, 1000, 65536}) {
            if (block < 64 && text.size() > 4096) continue; // a read per byte of a big file: slow, adds nothing
            WholeFileReadsOverride blocks({WholeFileReads::Path::blocks, block});
            const std::map<std::string, std::string> found = runJobs(path, dir);
            for (const auto& [job, outcome] : expected) {
                // at() throws for a job missing from the block run, so a job that yields no
                // outcome fails the test as well.
                EXPECT_EQ(found.at(job), outcome) << name << ", " << job << ", blocks of " << block;
            }
        }
    }
}

// A line longer than the 4 MiB a search chunk or a rewrite window holds is read a part at a time:
// the matches on it, one across the border of two parts included, are the mapping's.
TEST(WholeFileReads, ALineLongerThanAChunkGivesWhatTheMappingGives) {
    TempDir dir;
    constexpr int64_t part = 4 << 20;
    std::string text = "id=1 short ERROR\n";
    // Five MiB, so the line needs a second part after the first 4 MiB.
    std::string line(5 << 20, 'x');
    // The replacement is as long as the six bytes it overwrites, here and with ERROR below, so the
    // offsets and the line length stay as planned. One id lies in the first part and two in the
    // second.
    for (int64_t at : {int64_t(1000), part + 5000, int64_t(line.size()) - 10}) line.replace(std::size_t(at), 6, "id=123");
    // Three bytes before the border and two after it: the first part ends with ERR and the second
    // starts with OR.
    line.replace(std::size_t(part - 3), 5, "ERROR"); // across the end of the first part of the line
    text += line + "\nid=9 ERROR last\n";
    const std::string path = dir.write("long.txt", text);

    auto outcomes = [&] {
        std::map<std::string, std::string> result;
        auto file = MappedFile::open(path);
        for (const char* pattern : {"id=\\d+", "ERROR", "[0-9]{3}", "(?<=id=)\\d+"}) {
            auto scan = SearchScan::regularExpression(pattern, RegexOptions{}, 1 << 20, TextEncoding::utf8);
            scan->runSynchronously(std::shared_ptr<const MappedFile>(file));
            result[std::string("search ") + pattern] = listed(scan->matches({0, std::numeric_limits<int64_t>::max()}));
        }
        CancelToken token;
        const std::string output = dir.file("out.txt");
        // On the ERROR across the border, R(?=OR) matches the last byte of the first part, and its
        // lookahead lies wholly in the second.
        for (const char* pattern : {"id=(\\d+)", "R(?=OR)"}) {
            auto rule = RegexReplacementRule::make(pattern, "<$0>", RegexOptions{});
            auto counted = StreamedRewriter::saveRegexReplacementSynchronously(PieceSnapshot::ofFile(file), *rule,
                                                                               output, token);
            result[std::string("replace ") + pattern] =
                counted.succeeded() ? std::to_string(counted.count) + " " + TempDir::read(output)
                                    : counted.errorDescription();
        }
        EXPECT_FALSE(file->fileShrank());
        return result;
    };
    std::map<std::string, std::string> expected;
    {
        WholeFileReadsOverride mapping({WholeFileReads::Path::mapping});
        expected = outcomes();
    }
    // Checks the mapping's own answer against offsets worked out by hand, so the two kinds of read
    // cannot pass by sharing a mistake. The first line is 17 bytes with ERROR at 11, the second
    // match is at 17 + 4194304 - 3 = 4194318, and the last starts 11 bytes before the end.
    EXPECT_EQ(expected.at("search ERROR"), "11+5 " + std::to_string(17 + part - 3) + "+5 " +
                                               std::to_string(text.size() - 11) + "+5 ");
    WholeFileReadsOverride blocks({WholeFileReads::Path::blocks, 65536});
    const std::map<std::string, std::string> found = outcomes();
    for (const auto& [job, outcome] : expected) EXPECT_EQ(found.at(job), outcome) << job;
}

// A file cut short while it is open ends every pass that reads it in blocks with the file-changed
// state: no pass goes on over zeros, and no writer leaves output behind.
TEST(WholeFileReads, AFileThatShrinksEndsEachPassAsChanged) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "row " + std::to_string(i) + " ERROR id=" + std::to_string(i) + "\n";
    const int64_t keptLines = 1000;
    std::size_t kept = 0;
    // Moves past one newline per round, starting with 17 for "row 0 ERROR id=0\n", and ends just
    // after the thousandth. That is byte 20780, which is no multiple of 4096, so the cut falls
    // inside a block and not on its edge.
    for (int64_t line = 0; line < keptLines; ++line) kept = text.find('\n', kept) + 1;
    WholeFileReadsOverride blocks({WholeFileReads::Path::blocks, 4096});

    struct Job {
        std::string name;
        std::function<void(const std::shared_ptr<MappedFile>&)> run;
    };
    const std::string output = dir.file("out.txt");
    CancelToken token;
    std::vector<Job> jobs = {
        {"index", [](const std::shared_ptr<MappedFile>& file) {
             LineIndex index(LineIndex::ScanTuning{.parallelMinimumSize = std::numeric_limits<int64_t>::max()});
             index.buildSynchronously(*file);
             // An upper bound, because a pass may stop before it has used everything up to the
             // cut. The extra one leaves room for a last line beginning there.
             EXPECT_LE(index.lineCount(), keptLines + 1);
         }},
        {"index in chunks", [](const std::shared_ptr<MappedFile>& file) {
             LineIndex index(LineIndex::ScanTuning{.chunkSize = 8192, .parallelMinimumSize = 0, .processorCount = 3});
             index.buildSynchronously(*file);
             EXPECT_LE(index.lineCount(), keptLines + 1);
         }},
        {"statistics", [](const std::shared_ptr<MappedFile>& file) {
             StatisticsScan scan(TextEncoding::utf8, 16384, 16384);
             scan.runSynchronously(*file);
             EXPECT_LT(scan.bytesScanned(), file->size());
             // A row has four words separated by spaces; the bound allows one row more than was
             // kept.
             EXPECT_LE(scan.wordCount(), 4 * keptLines + 4);
         }},
        {"search", [](const std::shared_ptr<MappedFile>& file) {
             auto scan = SearchScan::literal("ERROR", true, 1 << 20, TextEncoding::utf8);
             scan->runSynchronously(std::shared_ptr<const MappedFile>(file));
             EXPECT_LE(scan->matchCount(), keptLines + 1);
         }},
        {"regex search", [](const std::shared_ptr<MappedFile>& file) {
             for (int64_t chunk : {1 << 20, 4096}) { // one chunk; chunks whose ends are read past the cut
                 auto scan = SearchScan::regularExpression("id=\\d+", RegexOptions{}, chunk, TextEncoding::utf8);
                 scan->runSynchronously(std::shared_ptr<const MappedFile>(file));
                 EXPECT_LE(scan->matchCount(), keptLines + 1);
             }
         }},
        {"regex search over the whole file", [](const std::shared_ptr<MappedFile>& file) {
             auto scan = SearchScan::regularExpression("(?<=id=)\\d+", RegexOptions{}, 4096, TextEncoding::utf8);
             scan->runSynchronously(std::shared_ptr<const MappedFile>(file));
             // The bound on matches would hold for a search that found nothing too, so the failed
             // read is asked for directly.
             EXPECT_TRUE(scan->readFailed());
             EXPECT_LE(scan->matchCount(), keptLines + 1);
         }},
        {"replace", [&](const std::shared_ptr<MappedFile>& file) {
             auto written = FileWriter::saveLiteralReplacementSynchronously(*file, byteView("ERROR"), byteView("X"),
                                                                             output, token);
             ASSERT_FALSE(written);
             // The kind is checked as well, since a failure to create the output, for example,
             // would also leave the result false.
             EXPECT_EQ(written.error().kind, FileWriter::WriteError::Kind::fileChanged);
         }},
        {"regex replace", [&](const std::shared_ptr<MappedFile>& file) {
             for (const char* pattern : {"id=(\\d+)", "\\d+(?=\\s)"}) { // in windows; one search over the file
                 auto rule = RegexReplacementRule::make(pattern, "<$0>", RegexOptions{});
                 ASSERT_TRUE(rule);
                 auto counted = StreamedRewriter::saveRegexReplacementSynchronously(PieceSnapshot::ofFile(file), *rule,
                                                                                    output, token, nullptr, 4096);
                 ASSERT_TRUE(counted.error) << pattern;
                 EXPECT_EQ(counted.error->kind, FileWriter::WriteError::Kind::fileChanged) << pattern;
             }
         }},
    };
    jobs.push_back({"save edited", [&](const std::shared_ptr<MappedFile>& file) {
                        // The line index is left unbuilt. Building it would read the cut file
                        // first, and the shrunk flag checked after the job would then say nothing
                        // about the save.
                        auto document = EditedDocument::unedited(file, std::make_shared<LineIndex>());
                        document->replace({0, 0}, byteView("start "), std::nullopt);
                        auto saved = FileWriter::saveDocumentSynchronously(*document, output, token);
                        ASSERT_FALSE(saved);
                        EXPECT_EQ(saved.error().kind, FileWriter::WriteError::Kind::fileChanged);
                    }});
    jobs.push_back({"transcode", [&](const std::shared_ptr<MappedFile>& file) {
                        auto document = EditedDocument::unedited(file, std::make_shared<LineIndex>());
                        auto converted = StreamedRewriter::saveTranscodedSynchronously(
                            *document, TextEncoding::windows1252, output, token);
                        ASSERT_FALSE(converted);
                        EXPECT_EQ(converted.error().kind, FileWriter::WriteError::Kind::fileChanged);
                    }});
    jobs.push_back({"keep lines", [&](const std::shared_ptr<MappedFile>& file) {
                        auto document = EditedDocument::unedited(file, std::make_shared<LineIndex>());
                        auto kept = StreamedRewriter::saveFilteredLinesSynchronously(
                            *document, [](std::string_view) { return true; }, output, token, 4096);
                        ASSERT_TRUE(kept.error);
                        EXPECT_EQ(kept.error->kind, FileWriter::WriteError::Kind::fileChanged);
                    }});
    for (const Job& job : jobs) {
        SCOPED_TRACE(job.name);
        // Writes the full text again for each job, since the job before left the file cut.
        const std::string path = dir.write("input.txt", text);
        auto file = MappedFile::open(path);
        ASSERT_TRUE(file);
        // Must come after opening, so that the file is mapped at its full length and loses its
        // tail while open.
        ASSERT_EQ(::truncate(path.c_str(), off_t(kept)), 0);
        job.run(file);
        EXPECT_TRUE(file->fileShrank());
        // The writing jobs share this path, so partial output left by one would also fail the jobs
        // after it that write nothing.
        EXPECT_FALSE(std::filesystem::exists(output));
    }
}

} // namespace
} // namespace quorvex::testing
