/*
 * Supplies the rows of a comparison section and writes them out as text. Two row sources, a plain
 * line list and a unified diff, answer by index, so no row objects are stored. Export walks the
 * rows through writeExport, which both the in-memory text and the file writer feed on, so the two
 * give the same bytes.
 */
#include "Views/Compare/CompareSection.hpp"

#include <algorithm>

namespace quorvex {

namespace {

// Holds the line list itself, since the rows handed out carry only views of their text.
class PlainRows final : public CompareRows {
public:
    explicit PlainRows(LineList lines) : lines_(std::move(lines)) {}
    std::size_t size() const override { return lines_.size(); }
    CompareRow at(std::size_t index) const override { return {lines_[index], CompareRow::Kind::plain}; }

private:
    LineList lines_;
};

class DiffRows final : public CompareRows {
public:
    DiffRows(std::string firstName, std::string secondName, std::vector<LineDiff::Hunk> hunks)
        : fileHeaders_{"--- " + firstName, "+++ " + secondName}, hunks_(std::move(hunks)) {
        hunkHeaders_.reserve(hunks_.size());
        hunkStarts_.reserve(hunks_.size());
        // Rows 0 and 1 are the file headers. With hunks of 3 and 5 lines the hunk headers land on
        // rows 2 and 6, and the size is 12.
        std::size_t next = fileHeaders_.size();
        for (const LineDiff::Hunk& hunk : hunks_) {
            hunkHeaders_.push_back(hunkHeader(hunk));
            hunkStarts_.push_back(next);
            next += 1 + hunk.lines.size();
        }
        size_ = next;
    }

    std::size_t size() const override { return size_; }

    CompareRow at(std::size_t index) const override {
        if (index < fileHeaders_.size()) return {fileHeaders_[index], CompareRow::Kind::header};
        // The last hunk that starts at or before index.
        auto found = std::upper_bound(hunkStarts_.begin(), hunkStarts_.end(), index) - 1;
        const auto hunk = static_cast<std::size_t>(found - hunkStarts_.begin());
        const std::size_t offset = index - *found;
        if (offset == 0) return {hunkHeaders_[hunk], CompareRow::Kind::header};
        std::string_view line = hunks_[hunk].lines[offset - 1];
        // front() is undefined on an empty string, so an empty line is taken as context.
        const char prefix = line.empty() ? ' ' : line.front();
        const auto kind = prefix == '+'   ? CompareRow::Kind::added
                          : prefix == '-' ? CompareRow::Kind::removed
                                          : CompareRow::Kind::context;
        return {line, kind};
    }

private:
    std::vector<std::string> fileHeaders_;
    std::vector<LineDiff::Hunk> hunks_;
    std::vector<std::string> hunkHeaders_;
    std::vector<std::size_t> hunkStarts_; // row index of each hunk's header
    std::size_t size_ = 0;
};

// A range of lines as a unified diff writes it: "s,0" when empty, "s+1" for one line, else "s+1,c".
std::string range(int64_t start, int64_t count) {
    // The start counts from zero, so an empty range names the line before the gap. Start 4 gives
    // "4,0" for no lines, "5" for one and "5,3" for three.
    if (count == 0) return std::to_string(start) + ",0";
    if (count == 1) return std::to_string(start + 1);
    return std::to_string(start + 1) + "," + std::to_string(count);
}

} // namespace

std::shared_ptr<const CompareRows> plainRows(LineList lines) { return std::make_shared<PlainRows>(std::move(lines)); }

std::shared_ptr<const CompareRows> diffRows(std::string firstName, std::string secondName,
                                            std::vector<LineDiff::Hunk> hunks) {
    return std::make_shared<DiffRows>(std::move(firstName), std::move(secondName), std::move(hunks));
}

std::string hunkHeader(const LineDiff::Hunk& hunk) {
    return "@@ -" + range(hunk.firstStart, hunk.firstCount) + " +" + range(hunk.secondStart, hunk.secondCount) + " @@";
}

void CompareSection::writeExport(const std::function<void(std::string_view)>& sink) const {
    constexpr std::size_t pieceLength = 1 << 20;
    std::string piece;
    for (std::size_t i = 0, n = rowCount(); i < n; ++i) {
        piece.append(row(i).text).push_back('\n');
        // Checked after a whole row is added, so a piece can exceed the limit by part of a row but
        // never splits one.
        if (piece.size() >= pieceLength) {
            sink(piece);
            // The buffer is reused, so a sink must not keep the view after it returns.
            piece.clear();
        }
    }
    if (!piece.empty()) sink(piece);
}

std::string CompareSection::exportText() const {
    std::string text;
    writeExport([&](std::string_view piece) { text.append(piece); });
    return text;
}

FileWriter::WriteResult CompareSection::writeFile(const std::string& path, mode_t newFileMode) const {
    return FileWriter::performWrite(
        path,
        [&](int descriptor) {
            FileWriter::WriteResult outcome;
            writeExport([&](std::string_view piece) {
                // writeExport cannot be stopped midway, so after a failure the remaining pieces
                // are skipped and the first error is the one returned.
                if (outcome)
                    outcome = FileWriter::writeBytes(descriptor, reinterpret_cast<const uint8_t*>(piece.data()),
                                                     static_cast<int64_t>(piece.size()));
            });
            return outcome;
        },
        newFileMode);
}

} // namespace quorvex
