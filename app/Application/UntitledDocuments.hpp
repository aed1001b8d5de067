#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Highlighting/Language.hpp"
#include "Platform/ByteRange.hpp"

namespace quorvex {

// The folder of untitled documents' placeholder files. A new document is an empty file named by
// an upper-case UUID in this folder, opened like any other file, so it gets the same mapping,
// index and journal; what the user types lives in its journal until it is saved elsewhere.
// Main thread only; every operation is small and synchronous.
class UntitledDocuments {
public:
    explicit UntitledDocuments(std::filesystem::path directory);

    const std::filesystem::path& directory() const { return directory_; }

    // A new empty placeholder (the folder made private when missing); none on failure.
    std::optional<std::filesystem::path> makePlaceholder() const;
    // Every regular file directly in the folder, oldest first.
    std::vector<std::filesystem::path> placeholders() const;
    // The placeholders not listed in excluding that hold text (bytes on disk, or edits pending in
    // their journal under journalRoot), oldest first.
    std::vector<std::filesystem::path> placeholdersWithText(const std::vector<std::string>& excluding,
                                                            const std::filesystem::path& journalRoot) const;
    // Deletes every placeholder not listed in keeping that holds no text; failures are ignored.
    void removeUnusedPlaceholders(const std::vector<std::string>& keeping, const std::filesystem::path& journalRoot) const;

    // base + "." + the extension that suits language ("txt" for any without one).
    static std::string suggestedFileName(const std::string& base, const Language& language);
    // The language a document's first bytes look like.
    static Language language(ByteView head);

    static bool holdsText(const std::filesystem::path& placeholder, const std::filesystem::path& journalRoot);

private:
    std::filesystem::path directory_;
};

} // namespace quorvex
