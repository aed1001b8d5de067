/*
 * Checks how a document behaves as it is read, edited, journaled, recovered, saved and reloaded.
 * Most cases make a few small edits, compare the whole text, and then look at the state behind it:
 * pieces, add buffer, journal records, undo steps or retired mappings. Recovery cases build a
 * second document over the same file and replay the first one's journal onto it. Save cases
 * replace the document with a successor that takes over its edit model and history, so the old
 * document must live until the new one is built.
 */
#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "Document/DocumentFixture.hpp"
#include "Engine/EditJournal.hpp"
#include "Engine/FileWriter.hpp"
#include "Journal/FakeFlushClock.hpp"
#include "Platform/Check.hpp"
#include "Platform/Dispatch.hpp"
#include "Search/ReplacementRule.hpp"

namespace quorvex::testing {
namespace {

using Kind = PieceTable::Piece::Source::Kind;

class EditedDocumentTest : public DocumentFixture {
protected:
    // The folder is derived from the document's path, so a second call with the same path finds
    // the records that an earlier journal left there.
    std::shared_ptr<EditJournal> makeJournal(const std::string& path) {
        return std::make_shared<EditJournal>(EditJournal::directory(path, dir.path() / "Journals"),
                                             std::make_shared<FakeFlushClock>());
    }
    // Saves the document over its own file and builds the next document inheriting from it.
    std::unique_ptr<EditedDocument> saveAndReload(EditedDocument& document) {
        CancelToken token;
        EXPECT_TRUE(FileWriter::saveDocumentSynchronously(document, document.file().path(), token));
        auto file = MappedFile::open(document.file().path());
        // Passing the old document as the last argument is what hands on its history and add
        // buffer; indexOf is run again because the saved file has new contents.
        return std::make_unique<EditedDocument>(file, document.sharedEditModel(), indexOf(*file), document);
    }
};

TEST_F(EditedDocumentTest, ReadsClampToTheDocument) {
    auto document = makeDocument("hello\nworld");
    // Only the part of the range inside the document is returned: {-4, 2} becomes {0, 2}, and {11,
    // 20} starts at the end and gives nothing.
    EXPECT_EQ(text(document->bytes({-4, 2})), "he");
    EXPECT_EQ(text(document->bytes({11, 20})), "");
    EXPECT_EQ(document->byte(0), 'h');
    EXPECT_EQ(document->byte(-1), std::nullopt);
    EXPECT_EQ(document->byte(11), std::nullopt);
    // One byte is replaced by two, so the length goes from 11 to 12 and offset 11, out of range
    // before, is now the last byte.
    document->replace({5, 6}, byteView(", "), std::nullopt);
    EXPECT_EQ(text(document->bytes({-4, 100})), "hello, world");
    EXPECT_EQ(document->byte(6), ' ');
    EXPECT_EQ(document->byte(12), std::nullopt);
}

TEST_F(EditedDocumentTest, EveryEditIsJournaledEvenWhenAPieceGrowsInPlace) {
    auto document = makeDocument("0123456789");
    auto journal = makeJournal(document->file().path());
    document->attachJournal(journal);
    type(*document, 10, "abc");
    document->replace({2, 4}, {}, std::nullopt);
    EXPECT_EQ(document->pieceTable().pieceCount(), 3); // "01", "456789", "abc" grown in place
    EXPECT_EQ(contents(*document), "01456789abc");

    // The argument is the length of the file the records start from, here the ten digits, not that
    // of the edited text.
    const JournalReplay replay = journal->planReplay(10);
    using Piece = PieceTable::Piece;
    auto added = [](int64_t start, int64_t length) { return Piece{Piece::Source::added(), start, length}; };
    // Each typed letter has its own record although the piece table holds "abc" as one piece. The
    // deletion carries an empty piece placed at 3, the number of bytes added by then.
    EXPECT_EQ(replay.operations, (std::vector<JournalOperation>{{{10, 10}, {added(0, 1)}},
                                                          {{11, 11}, {added(1, 1)}},
                                                          {{12, 12}, {added(2, 1)}},
                                                          {{2, 4}, {added(3, 0)}}}));

    // The journal replays onto a fresh document over the same file.
    auto fresh = EditedDocument::unedited(document->sharedFile(), indexOf(document->file()), makeAddBuffer());
    // Recovery also attaches the journal to the new document, while the replayed edits do not
    // become undo steps.
    EXPECT_EQ(fresh->recover(journal).outcome, JournalReplay::Outcome::whole);
    EXPECT_EQ(contents(*fresh), "01456789abc");
    EXPECT_EQ(fresh->journal(), journal.get());
    EXPECT_TRUE(fresh->undoStack().isEmpty());
}

TEST_F(EditedDocumentTest, RecoveryRefusesEditedDocumentsAndStopsBeforeTheFirstOperationThatDoesNotFit) {
    using Outcome = JournalReplay::Outcome;
    auto document = makeDocument("0123456789");
    auto journal = makeJournal(document->file().path());
    document->attachJournal(journal);
    document->replace({0, 0}, byteView("A"), std::nullopt);

    // Each attempt needs a new document with an empty add buffer, since recovery is refused once
    // either has been changed.
    auto recovering = [&] {
        return EditedDocument::unedited(document->sharedFile(), indexOf(document->file()), makeAddBuffer());
    };
    auto edited = recovering();
    edited->replace({0, 0}, byteView("x"), std::nullopt);
    EXPECT_EQ(edited->recover(journal).outcome, Outcome::refused);
    EXPECT_EQ(edited->journal(), nullptr);

    // Add-buffer offsets would not match the journal's.
    auto withAddedBytes = recovering();
    // No text changes here, but bytes added later would start at 5 while the journal's first
    // record expects its "A" at 0.
    withAddedBytes->addBuffer().append(byteView("stray"));
    EXPECT_EQ(withAddedBytes->recover(journal).outcome, Outcome::refused);
    EXPECT_EQ(contents(*withAddedBytes), "0123456789");

    // A splice past the document's end: the operation before it is applied, and the replay says
    // that it stopped.
    journal->recordSplice({50, 60}, {});
    // The journal now holds the insertion of "A", which fits, and the range 50 to 60, which lies
    // beyond the 11 bytes that the insertion leaves.
    auto partial = recovering();
    EXPECT_EQ(partial->recover(journal).outcome, Outcome::prefix);
    EXPECT_EQ(contents(*partial), "A0123456789");
    EXPECT_EQ(partial->journal(), journal.get());

    // This journal belongs to another path, so it has no records, and its baseline is set to the
    // file about to be recovered. That makes the outcome depend on the lack of records alone.
    auto emptyJournal = makeJournal(dir.write("other.txt", "x"));
    emptyJournal->setBaseline(document->file(), nullptr);
    auto nothingToDo = recovering();
    EXPECT_EQ(nothingToDo->recover(emptyJournal).outcome, Outcome::nothingToRecover);
    EXPECT_EQ(contents(*nothingToDo), "0123456789");
}

// A journal left by the earlier version (no header, no checksums) is replayed only when every
// record is whole and fits, and then written again in the current format, so that the edits made
// afterwards are recorded behind it; any other earlier journal is refused and kept as it is.
TEST_F(EditedDocumentTest, AJournalOfTheEarlierFormatIsReplayedOnlyWhole) {
    // Gives the lowest width bytes of value, lowest first: le(5, 8) is a 5 followed by seven zero
    // bytes.
    auto le = [](uint64_t value, int width) {
        std::string out;
        for (int i = 0; i < width; ++i) out += char(value >> (8 * i));
        return out;
    };
    // "0123456789" with "AB" (added bytes 0 and 1) put in at 5, then 0..2 removed.
    const std::string earlier = "\x01" + le(5, 8) + le(5, 8) + le(1, 4) + "\x01" + le(0, 8) + le(2, 8) +
                                "\x01" + le(0, 8) + le(2, 8) + le(0, 4);
    struct Case {
        const char* name;
        std::string ops;
        std::string added;
        JournalReplay::Outcome outcome;
        const char* text;
    };
    using Outcome = JournalReplay::Outcome;
    // The whole journal turns "0123456789" into "01234AB56789" and then, with the first two bytes
    // removed, into "234AB56789". In the refused cases the text stays untouched, even when only
    // the second record is damaged and the first could have been applied.
    const Case cases[] = {
        {"whole", earlier, "AB", Outcome::whole, "234AB56789"},
        {"marker after the records", earlier + "\xFF", "AB", Outcome::refused, "0123456789"},
        {"last record cut", earlier.substr(0, earlier.size() - 1), "AB", Outcome::refused, "0123456789"},
        {"added bytes missing", earlier, "A", Outcome::refused, "0123456789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The position in the table gives each case its own file, and so its own journal folder.
        const std::string path = dir.write("earlier-" + std::to_string(&c - cases) + ".txt", "0123456789");
        auto journal = makeJournal(path); // makes the folder
        const std::filesystem::path folder = journal->directory();
        // The temporary stream is closed at the end of the statement, so the bytes are in the file
        // before anything reads it.
        std::ofstream(folder / "ops", std::ios::binary) << c.ops;
        std::ofstream(folder / "bytes", std::ios::binary) << c.added;
        // Its records carry no time: the edits were made by when "ops" was written, also once
        // they are written again in the current format.
        const timespec written[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
        // This has to come after the writes to "ops", because writing sets the modification time
        // anew.
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "ops").c_str(), written, 0), 0);
        const auto editTime = std::chrono::system_clock::time_point(std::chrono::seconds(1'000'000'000));
        EXPECT_EQ(journal->lastEditTime(), editTime);
        auto file = MappedFile::open(path);
        auto document = EditedDocument::unedited(file, indexOf(*file), makeAddBuffer());
        const JournalReplay replay = document->recover(journal);
        EXPECT_EQ(replay.outcome, c.outcome);
        EXPECT_EQ(contents(*document), c.text);
        EXPECT_EQ(journal->lastEditTime(), editTime);
        if (c.outcome == Outcome::refused) {
            EXPECT_EQ(replay.problem, "was written by an earlier version of Quorvex and cannot be read whole");
            EXPECT_EQ(TempDir::read((folder / "ops").string()), c.ops) << "kept as it was";
            continue;
        }
        // An edit made after the recovery must land in the rewritten journal; the second recovery
        // below shows it by giving back the "Z" in front of the text.
        type(*document, 0, "Z");
        // Let go of the document and then of this journal before a new one is opened on the same
        // folder.
        document.reset();
        journal.reset();
        auto again = EditedDocument::unedited(file, indexOf(*file), makeAddBuffer());
        EXPECT_EQ(again->recover(makeJournal(path)).outcome, Outcome::whole);
        EXPECT_EQ(contents(*again), std::string("Z") + c.text);
    }
}

TEST_F(EditedDocumentTest, ASaveKeepsHistoryOverRetiredMappingsUpToEight) {
    auto document = makeDocument("base");
    // A save with an empty history keeps no mapping.
    document = saveAndReload(*document);
    EXPECT_TRUE(document->retiredFiles().empty());

    // Each round edits before it saves, so there is history that still needs the mapping just
    // replaced, and one more mapping is kept.
    for (std::size_t saves = 1; saves <= 8; ++saves) {
        document->replace({0, 0}, byteView("+"), std::nullopt);
        document = saveAndReload(*document);
        ASSERT_EQ(document->retiredFiles().size(), saves);
    }
    EXPECT_EQ(contents(*document), "++++++++base");
    // Undoing everything reads bytes of seven different retired mappings.
    while (document->undoStack().undo(*document)) {}
    EXPECT_EQ(contents(*document), "base");
    while (document->undoStack().redo(*document)) {}
    EXPECT_EQ(contents(*document), "++++++++base");

    // The ninth save with history drops the history and the mappings; the add buffer goes on.
    const int64_t added = document->addBuffer().count();
    document->replace({0, 0}, byteView("!"), std::nullopt);
    document = saveAndReload(*document);
    EXPECT_TRUE(document->retiredFiles().empty());
    EXPECT_TRUE(document->undoStack().isEmpty());
    EXPECT_EQ(document->addBuffer().count(), added + 1);
    EXPECT_EQ(contents(*document), "!++++++++base");
}

TEST_F(EditedDocumentTest, AfterASaveTheFirstEditStartsANewStep) {
    auto document = makeDocument("abc");
    type(*document, 3, "de");
    document = saveAndReload(*document);
    // Offset 5 is directly behind the "de" typed before the save, where typing would otherwise be
    // expected to continue the same step. Two entries show that the save ended it.
    type(*document, 5, "f");
    EXPECT_EQ(document->undoStack().undoEntries().size(), 2u);
    document->undoStack().undo(*document);
    EXPECT_EQ(contents(*document), "abcde");
    document->undoStack().undo(*document);
    EXPECT_EQ(contents(*document), "abc");
}

TEST_F(EditedDocumentTest, APendingRuleTransformsTheDisplayAndTheSave) {
    auto document = makeDocument("caf\xE9 caf\xE9 tea", "latin1.txt");
    EXPECT_FALSE(document->hasDisplayTransform());
    // The pattern is given in UTF-8 and the rule is made for Latin-1, so it has to match the
    // single byte E9 in the file.
    auto rule = ReplacementRule::make("caf\u00e9", "coffee", TextEncoding::latin1);
    ASSERT_TRUE(rule);
    document->editModel().setRuleSynchronously(*rule, document->sharedFile());
    EXPECT_TRUE(document->hasDisplayTransform());
    EXPECT_EQ(text(document->displayBytes({-3, 100})), "coffee coffee tea");
    // The plain read still gives the file's own bytes: a pending rule changes only what is
    // displayed and what is saved.
    EXPECT_EQ(text(document->bytes({0, 4})), "caf\xE9");

    Dispatch::RunLoop loop;
    Dispatch::setMainQueueDriver(&loop);
    std::optional<FileWriter::WriteResult> outcome;
    const std::string out = dir.file("out.txt");
    FileWriter::saveLiteralReplacement(document->sharedFile(), *rule, out, std::make_shared<CancelToken>(), nullptr,
                     [&](FileWriter::WriteResult result) { outcome = result; });
    // Non-fatal on purpose: the driver points to a local loop and must be cleared on the next line
    // even when the save does not finish in time.
    EXPECT_TRUE(loop.runUntil([&] { return outcome.has_value(); }, std::chrono::seconds(5)));
    Dispatch::setMainQueueDriver(nullptr);
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ(TempDir::read(out), "coffee coffee tea");
}

// A refused edit leaves no trace: nothing reaches the add buffer, the journal, the text or the
// history, so a later recovery cannot replay bytes that no edit used.
TEST_F(EditedDocumentTest, ARefusedEditLeavesTheAddBufferAndTheJournalUntouched) {
    auto document = makeDocument("0123456789");
    auto journal = makeJournal(document->file().path());
    document->attachJournal(journal);
    type(*document, 0, "a");
    const int64_t added = document->addBuffer().count();
    // The expected state is the one after the single typed "a": eleven bytes of text, one record,
    // and the add buffer at its earlier count.
    auto expectNothingChanged = [&](const char* what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(document->addBuffer().count(), added);
        EXPECT_EQ(contents(*document), "a0123456789");
        EXPECT_EQ(journal->planReplay(10).operations.size(), 1u);
    };
    // With a length of 11, these are a start below zero, an end before its start, and an end one
    // past the document.
    for (ByteRange outside : {ByteRange{-1, 2}, ByteRange{5, 4}, ByteRange{3, 12}}) {
        EXPECT_THROW(document->replace(outside, byteView("xyz"), std::nullopt), CheckFailure);
        EXPECT_THROW(document->replaceForHistory(outside, {}), CheckFailure);
    }
    // This overload takes a range of bytes already in the add buffer, and the range asked for ends
    // one byte past what is there.
    EXPECT_THROW(document->replace({0, 0}, ByteRange{0, added + 1}, false, std::nullopt), CheckFailure);
    expectNothingChanged("ranges outside the document or the add buffer");

    auto rule = ReplacementRule::make("0", "zero", TextEncoding::utf8);
    ASSERT_TRUE(rule);
    document->editModel().setRuleSynchronously(*rule, document->sharedFile());
    // Both ranges are valid here, so it is the pending rule alone that makes the edits fail.
    EXPECT_THROW(document->replace({0, 0}, byteView("x"), std::nullopt), CheckFailure);
    EXPECT_THROW(document->replaceForHistory({0, 1}, {}), CheckFailure);
    expectNothingChanged("a pending Replace All");
}

TEST_F(EditedDocumentTest, CharacterAndGraphemeStepping) {
    // Offsets count source bytes. In "e", CC 81, "x" the accent is a character of its own but part
    // of the cluster: from 0 the next character is at 1 and the next grapheme at 3, and from 3 the
    // steps back lead to 1 and 0. CR LF likewise counts as two characters and one grapheme. A step
    // that would leave the document stays at its start or end.
    struct Case {
        const char* name;
        std::string bytes;
        TextEncoding encoding;
        int64_t from;
        int64_t nextCharacter, previousCharacter, nextGrapheme, previousGrapheme;
    } cases[] = {
        // a é b
        {"two-byte character", "a\xC3\xA9" "b", TextEncoding::utf8, 1, 3, 0, 3, 0},
        {"after the two-byte character", "a\xC3\xA9" "b", TextEncoding::utf8, 3, 4, 1, 4, 1},
        {"single-byte encoding", "a\xC3\xA9" "b", TextEncoding::windows1252, 1, 2, 0, 2, 0},
        {"CR LF in UTF-8", "a\r\nb", TextEncoding::utf8, 1, 2, 0, 3, 0},
        {"after CR LF in UTF-8", "a\r\nb", TextEncoding::utf8, 3, 4, 2, 4, 1},
        {"after CR LF in Latin-1", "a\r\nb", TextEncoding::latin1, 3, 4, 2, 4, 1},
        {"combining acute", "e\xCC\x81x", TextEncoding::utf8, 0, 1, 0, 3, 0},
        {"after combining acute", "e\xCC\x81x", TextEncoding::utf8, 3, 4, 1, 4, 0},
        {"cluster cut by the end", "e\xCC\x81", TextEncoding::utf8, 0, 1, 0, 3, 0},
        // x, a truncated sequence (one U+FFFD for two bytes), a combining acute, y: the cluster
        // spans the four source bytes, not the five of its re-encoding.
        {"repaired bytes in a cluster", "x\xE2\x82\xCC\x81y", TextEncoding::utf8, 1, 3, 0, 5, 0},
        {"before the repaired cluster's end", "x\xE2\x82\xCC\x81y", TextEncoding::utf8, 5, 6, 3, 6, 1},
        {"document start", "ab", TextEncoding::utf8, 0, 1, 0, 1, 0},
        {"document end", "ab", TextEncoding::utf8, 2, 2, 1, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = makeDocument(c.bytes, std::string(c.name) + ".txt");
        // The bytes on disk are the same whatever the encoding; it decides how they are divided.
        // C3 A9 is one character in UTF-8, so the step from 1 leads to 3, but two in Windows-1252,
        // where it leads to 2.
        document->setEncoding(c.encoding);
        EXPECT_EQ(document->nextCharacterOffset(c.from), c.nextCharacter);
        EXPECT_EQ(document->previousCharacterOffset(c.from), c.previousCharacter);
        EXPECT_EQ(document->nextGraphemeOffset(c.from), c.nextGrapheme);
        EXPECT_EQ(document->previousGraphemeOffset(c.from), c.previousGrapheme);
    }
}

} // namespace
} // namespace quorvex::testing
