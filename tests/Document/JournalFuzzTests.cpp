// Journals damaged every way a power loss, a full disk or a stray write damages them, and journals
// whose files come from two moments (before and after a save, as a file system may leave them after
// a power loss) or from two journals, replayed through the document's own recovery: each outcome
// must be a state the user had while typing (all edits, or an earlier one, and then the journal's
// files are kept as they were) or a refusal that leaves the journal's files as they were.
// QUORVEX_JOURNAL_FUZZ_COUNT sets the number of journals tried (a thousand by default).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <unordered_map>

#include "Document/DocumentFixture.hpp"
#include "Engine/EditJournal.hpp"
#include "Journal/FakeFlushClock.hpp"

namespace quorvex::testing {
namespace {

constexpr const char* kInitialText = "The first line\nThe second line\nA third one\n";

// A session of typing, deleting, pasting, grouped edits (as Replace All makes), undo and redo.
// After every step the text is one the user saw.
class EditingScript {
public:
    EditingScript(EditedDocument& document, uint64_t seed) : document_(document), random_(seed) {}
    void step() {
        const int64_t length = document_.length();
        auto at = [&](int64_t limit) { return int64_t(random_() % uint64_t(limit + 1)); };
        switch (random_() % 12) {
        case 0: case 1: case 2: case 3: case 4: {
            const char c = "abcXYZ \n"[random_() % 8];
            const int64_t where = at(length);
            document_.replace({where, where}, byteView(std::string_view(&c, 1)), std::nullopt);
            break;
        }
        case 5: case 6:
            if (length > 0) {
                const int64_t where = at(length - 1);
                document_.replace({where, std::min(length, where + 1 + int64_t(random_() % 4))}, {}, std::nullopt);
            }
            break;
        case 7: {
            std::string pasted(1 + random_() % 300, 'p');
            for (char& c : pasted) c = char('a' + random_() % 26);
            const int64_t where = at(length);
            document_.replace({where, where}, byteView(pasted), std::nullopt);
            break;
        }
        case 8: {
            // Several splices that make one step, from the end back, as Replace All does.
            document_.beginGrouping();
            int64_t limit = length;
            for (int i = 0; i < 3 && limit > 0; ++i) {
                const int64_t where = at(limit - 1);
                document_.replace({where, std::min(limit, where + 1)}, byteView("RE"), std::nullopt);
                limit = where;
            }
            document_.endGrouping();
            break;
        }
        case 9: case 10: document_.undoStack().undo(document_); break;
        default: document_.undoStack().redo(document_); break;
        }
    }

private:
    EditedDocument& document_;
    std::mt19937_64 random_;
};

class JournalFuzzTest : public DocumentFixture {
protected:
    std::shared_ptr<EditJournal> journalFor(const std::string& path, const std::filesystem::path& root) {
        return std::make_shared<EditJournal>(EditJournal::directory(path, root), clock);
    }
    std::shared_ptr<FakeFlushClock> clock = std::make_shared<FakeFlushClock>();
};

// One kind of damage to a file's bytes.
using Damage = std::string (*)(std::string, std::mt19937_64&);

std::size_t anywhere(const std::string& bytes, std::mt19937_64& random) { return random() % (bytes.size() + 1); }

const std::pair<const char*, Damage> damages[] = {
    {"flipped bit",
     [](std::string b, std::mt19937_64& r) {
         if (!b.empty()) b[r() % b.size()] ^= char(1u << (r() % 8));
         return b;
     }},
    {"changed byte",
     [](std::string b, std::mt19937_64& r) {
         if (!b.empty()) b[r() % b.size()] = char(r());
         return b;
     }},
    {"cut", [](std::string b, std::mt19937_64& r) { return b.substr(0, anywhere(b, r)); }},
    {"0xFF appended", [](std::string b, std::mt19937_64&) { return b + "\xFF"; }},
    {"garbage appended",
     [](std::string b, std::mt19937_64& r) {
         for (int n = 1 + int(r() % 40); n > 0; --n) b += char(r());
         return b;
     }},
    {"range removed",
     [](std::string b, std::mt19937_64& r) {
         const std::size_t from = anywhere(b, r);
         return b.erase(from, 1 + r() % 64);
     }},
    {"range repeated",
     [](std::string b, std::mt19937_64& r) {
         const std::size_t from = anywhere(b, r);
         return b.insert(from, b.substr(from, 1 + r() % 64));
     }},
    {"ranges swapped",
     [](std::string b, std::mt19937_64& r) {
         if (b.size() < 4) return b;
         std::size_t first = r() % (b.size() / 2), second = b.size() / 2 + r() % (b.size() / 2);
         const std::size_t length = 1 + r() % std::min<std::size_t>(80, second - first);
         if (second + length > b.size()) return b;
         std::swap_ranges(b.begin() + std::ptrdiff_t(first), b.begin() + std::ptrdiff_t(first + length),
                          b.begin() + std::ptrdiff_t(second));
         return b;
     }},
    {"zeroed range",
     [](std::string b, std::mt19937_64& r) {
         const std::size_t from = anywhere(b, r);
         for (std::size_t i = from; i < std::min(b.size(), from + 1 + r() % 32); ++i) b[i] = '\0';
         return b;
     }},
};

TEST_F(JournalFuzzTest, EveryDamagedOrMixedJournalGivesAStateTheUserHadOrIsRefusedAndKept) {
    // The session: every text the user saw, and the journal it left, before and after a save of
    // the file in its middle; and the journal of another document.
    using Files = std::map<std::string, std::string>;
    const std::filesystem::path journals = dir.path() / "Journals";
    auto filesOf = [](const EditJournal& journal) {
        Files files;
        for (const char* name : {"ops", "bytes", "manifest.json"})
            files[name] = TempDir::read((journal.directory() / name).string());
        return files;
    };
    const std::string path = dir.write("document.txt", kInitialText);
    std::shared_ptr<MappedFile> file = MappedFile::open(path);
    std::shared_ptr<LineIndex> index = indexOf(*file);
    std::vector<std::string> states, statesBeforeSave;
    Files beforeSave, journalFiles, otherJournal;
    {
        std::unique_ptr<EditedDocument> document = EditedDocument::unedited(file, index, makeAddBuffer(64));
        auto journal = journalFor(path, journals);
        journal->setBaseline(*file, &document->addBuffer());
        document->attachJournal(journal);
        EditingScript script(*document, 20261215);
        statesBeforeSave.push_back(contents(*document));
        for (int step = 0; step < 60; ++step) {
            script.step();
            statesBeforeSave.push_back(contents(*document));
        }
        beforeSave = filesOf(*journal);
        // A save: the text written over the file, the document over the new file inheriting the
        // add buffer and the history, a new baseline in the same journal folder.
        const std::string saved = contents(*document);
        dir.write("document.txt.new", saved);
        std::filesystem::rename(path + ".new", path);
        file = MappedFile::open(path);
        index = indexOf(*file);
        auto reloaded = std::make_unique<EditedDocument>(file, document->sharedEditModel(), index, *document);
        journal = journalFor(path, journals);
        journal->setBaseline(*file, &reloaded->addBuffer());
        reloaded->attachJournal(journal);
        document = std::move(reloaded);
        EditingScript afterSave(*document, 20261217);
        states.push_back(contents(*document));
        for (int step = 0; step < 150; ++step) {
            afterSave.step();
            states.push_back(contents(*document));
        }
        journalFiles = filesOf(*journal);
    }
    {
        const std::string otherPath = dir.write("other.txt", "Another document\nwith lines of its own\n");
        auto otherFile = MappedFile::open(otherPath);
        auto document = EditedDocument::unedited(otherFile, indexOf(*otherFile), makeAddBuffer(64));
        auto journal = journalFor(otherPath, journals);
        journal->setBaseline(*otherFile, &document->addBuffer());
        document->attachJournal(journal);
        EditingScript script(*document, 20261216);
        for (int step = 0; step < 60; ++step) script.step();
        otherJournal = filesOf(*journal);
    }
    // The texts the user had over the file as it is now; before the save, over the file as it was.
    const std::map<std::string, std::size_t> seen = [&] {
        std::map<std::string, std::size_t> indices;
        for (std::size_t i = 0; i < states.size(); ++i) indices.emplace(states[i], i);
        return indices;
    }();
    const std::set<std::string> hadBeforeSave(statesBeforeSave.begin(), statesBeforeSave.end());
    const Files* moments[] = {&beforeSave, &journalFiles, &otherJournal};

    const char* countText = std::getenv("QUORVEX_JOURNAL_FUZZ_COUNT");
    const int count = countText ? std::atoi(countText) : 1000;
    std::mt19937_64 random(countText ? std::random_device()() : 1215);
    std::map<std::string, int> table;
    int unsound = 0;
    for (int trial = 0; trial < count; ++trial) {
        // Damage to "ops" most often, to "bytes" often, rarely both. Every fourth trial mixes the
        // files of two moments of the journal, or of two journals, instead.
        std::map<std::string, std::string> damaged = journalFiles;
        const int target = int(random() % 10);
        auto [damageName, damage] = damages[random() % std::size(damages)];
        if (trial % 4 == 3) {
            std::size_t from[3];
            do {
                for (std::size_t& moment : from) moment = random() % std::size(moments);
            } while (from[0] == from[1] && from[1] == from[2]);
            std::size_t i = 0;
            for (const char* name : {"ops", "bytes", "manifest.json"}) damaged[name] = moments[from[i++]]->at(name);
            damageName = "files of two moments";
        } else {
            if (target < 6 || target == 9) damaged["ops"] = damage(damaged["ops"], random);
            if (target >= 6) damaged["bytes"] = damages[random() % std::size(damages)].second(damaged["bytes"], random);
        }
        // A folder of its own for each trial: the flush a released journal starts in the background
        // would hold up writes to the same files.
        const std::filesystem::path root = dir.path() / ("trial" + std::to_string(trial));
        auto journal = journalFor(path, root); // makes its folder
        const std::filesystem::path folder = journal->directory();
        for (const auto& [name, bytes] : damaged) std::ofstream(folder / name, std::ios::binary | std::ios::trunc) << bytes;
        auto filesNow = [&] {
            std::map<std::string, std::string> now;
            for (const auto& [name, bytes] : damaged) now[name] = TempDir::read((folder / name).string());
            return now;
        };

        std::string outcome;
        auto document = EditedDocument::unedited(file, index, makeAddBuffer(64));
        using State = EditJournal::RecoveryState;
        const State state = journal->recoveryState(*file);
        JournalReplay replay;
        if (state == State::recoverable || state == State::recoverableOntoModifiedFile) replay = document->recover(journal);
        const std::string text = contents(*document);
        const auto found = seen.find(text);
        if (state == State::unreadable || state == State::unrecoverable || replay.outcome == JournalReplay::Outcome::refused) {
            outcome = filesNow() == damaged && text == states.front() ? "refused and kept" : "refused, files changed";
        } else if (state == State::nothingToRecover) {
            outcome = "nothing to recover (an earlier state)";
        } else if (found == seen.end()) {
            outcome = hadBeforeSave.contains(text) ? "a text of before the save over the saved file" : "text the user never had";
        } else if (replay.outcome == JournalReplay::Outcome::prefix) {
            // The files are cut to what was replayed; what could not be read is kept as it was.
            std::map<std::string, std::string> kept;
            for (const auto& [name, bytes] : damaged)
                kept[name] = replay.keptCopy.empty() ? "" : TempDir::read((replay.keptCopy / name).string());
            outcome = kept == damaged ? "earlier state, told" : "told prefix without the damaged journal kept";
        } else if (text == states.back()) {
            outcome = "exact";
        } else {
            outcome = "earlier state, cut at a record's end";
        }
        // A replayed journal describes the document it gave: an edit after it, then another
        // replay, gives exactly that text with the edit.
        if (replay.isApplicable() && found != seen.end()) {
            document->replace({0, 0}, byteView("Z"), std::nullopt);
            document.reset();
            journal.reset();
            auto again = EditedDocument::unedited(file, index, makeAddBuffer(64));
            JournalReplay second = again->recover(journalFor(path, root));
            if (second.outcome != JournalReplay::Outcome::whole || contents(*again) != "Z" + text)
                outcome = "a journal that does not describe the recovered document";
        }
        const bool sound = outcome == "exact" || outcome.starts_with("earlier state") ||
                           outcome.starts_with("nothing to recover") || outcome == "refused and kept";
        ++table[(trial % 4 == 3 ? "mixed moments: " : "damaged: ") + outcome];
        document.reset();
        journal.reset();
        std::filesystem::remove_all(root);
        if (!sound && ++unsound <= 5)
            ADD_FAILURE() << "trial " << trial << " (" << damageName << "): " << outcome << "; got " << text.size()
                          << " bytes";
    }
    std::cout << "journal fuzz, " << count << " damaged or mixed journals of " << states.size() - 1 << " steps:\n";
    for (const auto& [outcome, number] : table) std::cout << "  " << outcome << ": " << number << "\n";
    EXPECT_EQ(unsound, 0);
    // The run must reach each kind of outcome, or it checks less than it seems to.
    EXPECT_GT(table["damaged: exact"], 0);
    EXPECT_GT(table["damaged: earlier state, told"], 0);
    EXPECT_GT(table["damaged: refused and kept"], 0);
    EXPECT_GT(table["mixed moments: refused and kept"], 0);
}

} // namespace
} // namespace quorvex::testing
