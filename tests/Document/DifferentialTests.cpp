/*
 * Drives a document through long random sequences of edits, groups, undos, redos and saves, and
 * compares it after each step with a simple model made of whole strings. The document performs an
 * action first; the model then follows, using the document's undo count to tell a new step from a
 * merged one. A save replaces the document with one opened on the saved file, carrying on the same
 * edit model. The random numbers come from a generator seeded by the test parameter, so a failing
 * step can be replayed.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <random>

#include "Document/DocumentFixture.hpp"
#include "Engine/CancelToken.hpp"
#include "Engine/FileWriter.hpp"

namespace quorvex::testing {
namespace {

// Random edits, runs, groups, undos, redos and saves on a document, against a plain string and
// the list of states that its undo and redo steps should lead to.
class DocumentModel {
public:
    // The list of undo states is never empty: its last entry is the text outside a group, and the
    // entries before it are what undo leads back to. The number of undo steps is therefore its
    // size less one.
    explicit DocumentModel(std::string initial) : undoStates_{std::move(initial)} {}
    const std::string& current() const { return pending_ ? *pending_ : undoStates_.back(); }

    // After an edit: a new step, or the previous step grown by merging.
    void edited(std::string text, std::size_t undoCount) {
        redoStates_.clear();
        // With two states and an undo count still at 1, the edit was merged and replaces the last
        // state; a count of 2 adds a third.
        if (undoCount + 1 == undoStates_.size()) {
            undoStates_.back() = std::move(text);
        } else {
            undoStates_.push_back(std::move(text));
        }
    }
    void editedInGroup(std::string text) {
        redoStates_.clear();
        pending_ = std::move(text);
    }
    void groupEnded(std::size_t undoCount) {
        // A group becomes one state however many edits it held, and only if the document gained an
        // entry for it. An empty group never sets pending_ and adds nothing.
        if (pending_ && undoCount + 1 > undoStates_.size()) undoStates_.push_back(*pending_);
        pending_.reset();
    }
    // Needs an earlier state to fall back to, so call it only after the document's own undo has
    // succeeded. The same holds for redone and a waiting redo state.
    void undone() {
        redoStates_.push_back(undoStates_.back());
        undoStates_.pop_back();
    }
    void redone() {
        undoStates_.push_back(redoStates_.back());
        redoStates_.pop_back();
    }
    void historyDropped() {
        // The current text is copied into the new list before the old states are discarded.
        undoStates_ = {current()};
        redoStates_.clear();
    }
    std::size_t undoCount() const { return undoStates_.size() - 1; }
    std::size_t redoCount() const { return redoStates_.size(); }

private:
    std::vector<std::string> undoStates_;
    std::vector<std::string> redoStates_;
    std::optional<std::string> pending_;
};

class DifferentialTest : public DocumentFixture, public ::testing::WithParamInterface<unsigned> {
protected:
    // Both ends are included. Adding or reordering calls changes what every seed does from that
    // point on.
    int64_t pick(int64_t low, int64_t high) { return std::uniform_int_distribution<int64_t>(low, high)(random); }
    std::string randomText(int64_t length) {
        static const char alphabet[] = "abcdefgh \n\xC3\xA9";
        std::string text;
        // Subtracting 2 skips the terminating null: 13 array bytes give indexes 0 to 11. The
        // length counts bytes, and the two bytes of the accented letter are drawn separately, so
        // the text may hold half a character.
        for (int64_t i = 0; i < length; ++i) text += alphabet[pick(0, sizeof(alphabet) - 2)];
        return text;
    }
    // Replaces [lower, upper) in both the document and the model string.
    std::string splice(std::string text, int64_t lower, int64_t upper, const std::string& inserted) {
        document->replace({lower, upper}, byteView(inserted), TextSelection::caret(upper));
        return text.replace(std::size_t(lower), std::size_t(upper - lower), inserted);
    }
    void edit(DocumentModel& model, bool inGroup) {
        std::string text = model.current();
        const int64_t length = int64_t(text.size());
        // Must run after the splice, because it reads the undo count that the edit left behind. It
        // captures text by reference and so records the latest version.
        auto record = [&] {
            if (inGroup) {
                model.editedInGroup(text);
            } else {
                model.edited(text, document->undoStack().undoEntries().size());
            }
        };
        switch (pick(0, 3)) {
        case 0: { // typing run, often growing the last added piece in place
            int64_t at = pick(0, length);
            for (char c : randomText(pick(1, 6))) {
                text = splice(text, at, at, std::string(1, c));
                ++at;
                record();
            }
            break;
        }
        case 1: { // backspace run
            int64_t at = pick(0, length);
            // Stops at the start of the text; a run that begins there records nothing.
            for (int64_t n = pick(1, 5); n > 0 && at > 0; --n, --at) {
                text = splice(text, at - 1, at, "");
                record();
            }
            break;
        }
        case 2: { // forward-delete run
            int64_t at = pick(0, length);
            // The position stays put while the text shrinks towards it, so the size is read again
            // on each pass.
            for (int64_t n = pick(1, 5); n > 0 && at < int64_t(text.size()); --n) {
                text = splice(text, at, at + 1, "");
                record();
            }
            break;
        }
        default: { // a replacement, sometimes of more than 64 bytes
            int64_t lower = pick(0, length);
            // The range is cut at the end of the text. Both the range and the new text can be
            // empty, and the undo count then decides how the model records it.
            int64_t upper = std::min(length, lower + pick(0, 90));
            text = splice(text, lower, upper, randomText(pick(0, 12)));
            record();
        }
        }
    }
    void save(DocumentModel& model) {
        // Worked out before saving, since the answer depends on the document that the save
        // replaces. History goes only when there is some and the retired files have reached their
        // maximum.
        const bool dropsHistory = !document->undoStack().isEmpty() &&
                                  document->retiredFiles().size() >= EditedDocument::maximumRetiredFiles;
        CancelToken token;
        ASSERT_TRUE(FileWriter::saveDocumentSynchronously(*document, path, token));
        ASSERT_EQ(TempDir::read(path), model.current());
        auto file = MappedFile::open(path);
        // The new document is built from the old one, which the assignment destroys only after
        // construction has finished.
        document = std::make_unique<EditedDocument>(file, document->sharedEditModel(), indexOf(*file), *document);
        if (dropsHistory) {
            model.historyDropped();
            ++historyDrops;
        }
        maximumRetired = std::max(maximumRetired, document->retiredFiles().size());
    }
    void check(const DocumentModel& model) {
        ASSERT_EQ(contents(*document), model.current());
        ASSERT_EQ(document->undoStack().undoEntries().size(), model.undoCount());
        ASSERT_EQ(document->undoStack().redoEntries().size(), model.redoCount());
        const auto lineFeeds = std::count(model.current().begin(), model.current().end(), '\n');
        // Text without a line feed still has one line, hence the 1 added.
        ASSERT_EQ(document->layout().gutterLineCount(), lineFeeds + 1);
    }

    std::mt19937 random{GetParam()};
    std::string path;
    std::unique_ptr<EditedDocument> document;
    std::size_t maximumRetired = 0;
    int historyDrops = 0;
};

TEST_P(DifferentialTest, RandomEditingUndoRedoAndSavesMatchTheModel) {
    const std::string initial = "first line\nsecond line\n" + std::string(100, 'x') + "\nend";
    document = makeDocument(initial, "document.txt", 256); // the add buffer spills early
    path = document->file().path();
    DocumentModel model(initial);
    for (int step = 0; step < 600; ++step) {
        SCOPED_TRACE(step);
        // Of 20 equally likely values, 9 edit, 2 run a group, 4 undo, 3 redo and 2 save.
        const int64_t action = pick(0, 19);
        if (action < 9) {
            edit(model, false);
        } else if (action < 11) {
            document->undoStack().beginGrouping();
            for (int64_t n = pick(0, 3); n > 0; --n) edit(model, true);
            document->undoStack().endGrouping();
            model.groupEnded(document->undoStack().undoEntries().size());
        } else if (action < 15) {
            // The loop ends at the first undo that the document declines, so the model steps back
            // only as often as the document did.
            for (int64_t n = pick(1, 4); n > 0 && document->undoStack().undo(*document); --n) model.undone();
        } else if (action < 18) {
            for (int64_t n = pick(1, 3); n > 0 && document->undoStack().redo(*document); --n) model.redone();
        } else {
            save(model);
        }
        check(model);
        // A failed ASSERT leaves only the helper it stands in, so the test has to stop the walk
        // itself.
        if (HasFatalFailure()) return;
    }
    // The walk reached the eighth retired mapping and the save that drops the history.
    EXPECT_EQ(maximumRetired, EditedDocument::maximumRetiredFiles);
    EXPECT_GE(historyDrops, 1);
    EXPECT_TRUE(document->addBuffer().isSpilled());
}

// Each seed must reach the retired-file limit and a dropped history by itself, so a new seed or a
// changed mix of actions can fail those last expectations without a mismatch in the text.
INSTANTIATE_TEST_SUITE_P(Seeds, DifferentialTest, ::testing::Values(1u, 2u, 3u));

} // namespace
} // namespace quorvex::testing
