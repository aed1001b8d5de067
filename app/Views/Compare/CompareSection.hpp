#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Editing/LineDiff.hpp"
#include "Engine/FileWriter.hpp"
#include "Editing/LineDocument.hpp"

namespace quorvex {

// One line of a comparison result. The text is a view into storage its section keeps alive.
struct CompareRow {
    enum class Kind { plain, added, removed, context, header };
    std::string_view text;
    Kind kind = Kind::plain;
    friend bool operator==(const CompareRow&, const CompareRow&) = default;
};

// The rows of a section, made when asked for: a results window of hundreds of thousands of hunks
// opens without building a row object per line.
class CompareRows {
public:
    virtual ~CompareRows() = default;
    virtual std::size_t size() const = 0;
    virtual CompareRow at(std::size_t index) const = 0;
};

// The lines of a list as plain rows.
std::shared_ptr<const CompareRows> plainRows(LineList lines);

// A unified diff as rows: the two file headers, then per hunk its "@@ -a,b +c,d @@" header and its
// prefixed lines (added, removed or context by their first character).
std::shared_ptr<const CompareRows> diffRows(std::string firstName, std::string secondName,
                                            std::vector<LineDiff::Hunk> hunks);

// A hunk's header line, with each range as a unified diff writes it.
std::string hunkHeader(const LineDiff::Hunk& hunk);

struct CompareSection {
    std::string title;
    std::shared_ptr<const CompareRows> rows;
    std::string suggestedFileName;

    std::size_t rowCount() const { return rows ? rows->size() : 0; }
    CompareRow row(std::size_t index) const { return rows->at(index); }
    // Every row's bytes followed by a line feed; nothing for a section without rows. Handed to
    // sink in pieces so that large sections are never joined in memory.
    void writeExport(const std::function<void(std::string_view)>& sink) const;
    std::string exportText() const;
    // The export text written to path through the write frame.
    FileWriter::WriteResult writeFile(const std::string& path, mode_t newFileMode = FileWriter::newDocumentMode) const;
};

} // namespace quorvex
