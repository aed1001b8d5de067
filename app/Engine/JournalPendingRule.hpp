#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "Search/ReplacementRule.hpp"

namespace quorvex {

class MappedFile;

// "rule" of a journal: the literal Replace All pending over the journal's file when the document
// last changed, with a description of the file it replaces in (as "manifest.json" has it). A
// pending rule edits nothing in the document, so the edits of "ops" say nothing of it; a document
// whose rule is recorded here comes back after a crash with the rule pending again.
namespace JournalPendingRule {

inline constexpr const char* fileName = "rule";

// Writes the rule whole or not at all (through a temporary file and a rename); false when it
// could not be written.
bool record(const std::filesystem::path& folder, const ReplacementRule& rule, const MappedFile& file);
// Removes the record; nothing there is fine.
void remove(const std::filesystem::path& folder);

// What a journal folder holds of a pending rule, judged against the file as it is now.
struct Reading {
    enum class State {
        none,           // no rule is recorded
        unchanged,      // the file is as it was when the rule was set
        touched,        // rewritten or touched in a way its sample does not show
        changed,        // another file by now: the rule's matches may lie elsewhere
        unreadable,     // the record cannot be read or is damaged; problem says why
    };
    State state = State::none;
    std::optional<ReplacementRule> rule; // with unchanged, touched and changed
    std::string problem;                 // a sentence naming the record, with unreadable
};
Reading read(const std::filesystem::path& folder, const MappedFile& file);

} // namespace JournalPendingRule
} // namespace quorvex
