/*
 * Checks how placeholder files for untitled documents are made, listed, told apart by whether they
 * hold text, and removed, then how a file name and a language are chosen from a language and a
 * head of text. The placeholder test depends on real modification times and journal folders, so it
 * works in a temporary directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "Application/UntitledDocuments.hpp"
#include "Engine/EditJournal.hpp"
#include "Highlighting/LanguageRegistry.hpp"
#include "Support/TempDir.hpp"

using namespace quorvex;
using namespace quorvex::testing;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> names(const std::vector<fs::path>& paths) {
    std::vector<std::string> result;
    for (const auto& path : paths) result.push_back(path.filename().string());
    return result;
}

TEST(UntitledDocuments, PlaceholdersAreListedOldestFirstAndKeptWhileTheyHoldText) {
    TempDir temp;
    UntitledDocuments untitled(temp.path() / "Untitled");
    fs::path journals = temp.path() / "Journals";
    EXPECT_TRUE(untitled.placeholders().empty()); // no folder yet

    auto make = [&](const std::string& contents) {
        auto path = untitled.makePlaceholder();
        EXPECT_TRUE(path);
        // The temporary stream closes at the end of this statement, so the write is done before
        // the file's time is read below.
        if (!contents.empty()) std::ofstream(*path) << contents;
        // File times are coarse: the next file must get a later one for the order to be defined.
        fs::path probe = temp.path() / "clock";
        do {
            std::ofstream(probe) << "tick";
            std::this_thread::yield();
        } while (fs::last_write_time(probe) <= fs::last_write_time(*path));
        return *path;
    };
    // Declarators are initialized from left to right, so the files are made in this order and the
    // variable open names the oldest.
    fs::path open = make(""), withText = make("text"), journaled = make(""), unused = make("");
    // Edits of this one live only in its journal.
    fs::path operations = EditJournal::directory(journaled.string(), journals) / "ops";
    fs::create_directories(operations.parent_path());
    std::ofstream(operations) << "recorded";
    fs::create_directory(untitled.directory() / "sub");

    EXPECT_EQ(names(untitled.placeholders()), names({open, withText, journaled, unused}));
    // The first file is left out because its path is passed as open, the last because it has
    // neither text nor a journal.
    EXPECT_EQ(names(untitled.placeholdersWithText({open.string()}, journals)), names({withText, journaled}));
    untitled.removeUnusedPlaceholders({open.string()}, journals);
    EXPECT_EQ(names(untitled.placeholders()), names({open, withText, journaled}));
    EXPECT_TRUE(fs::is_directory(untitled.directory() / "sub"));
}

TEST(UntitledDocuments, SuggestedNamesAndLanguagesOfAHead) {
    const std::pair<const char*, const char*> suggestions[] = {
        {"json", "Untitled.json"}, {"markdown", "Untitled.md"}, {"shell", "Untitled.sh"}, {"sql", "Untitled.sql"}};
    for (auto [identifier, expected] : suggestions)
        EXPECT_EQ(UntitledDocuments::suggestedFileName("Untitled", *LanguageRegistry::language(identifier)), expected);
    EXPECT_EQ(UntitledDocuments::suggestedFileName("Untitled", Language::plain()), "Untitled.txt");
    // The extension is appended even where the name already ends in the same one.
    EXPECT_EQ(UntitledDocuments::suggestedFileName("notes.txt", Language::plain()), "notes.txt.txt");

    // The shebang outweighs the markup and brace on the next line, spaces before a bracket are
    // skipped, and a lone Markdown heading stays plain.
    const std::pair<std::string_view, const char*> heads[] = {
        {"#!/bin/sh\n<{", "shell"}, {"   [1, 2]", "json"}, {"<root/>", "xml"}, {"", "plain"}, {"# Title", "plain"}};
    for (auto [head, identifier] : heads) EXPECT_EQ(UntitledDocuments::language(byteView(head)).identifier, identifier) << head;
}

} // namespace
