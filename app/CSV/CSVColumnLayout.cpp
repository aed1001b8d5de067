#include "CSV/CSVColumnLayout.hpp"

#include <algorithm>

#include "CSV/CSVParser.hpp"
#include "CSV/CSVText.hpp"
#include "Engine/EditedDocument.hpp"
#include "Storage/AddedByteStore.hpp"
#include "Storage/BlockReader.hpp"
#include "Storage/MappedFile.hpp"

namespace quorvex {

namespace {

constexpr int64_t wholeLimit = 4'194'304;
constexpr int64_t cutHeadLength = 1'048'576;
constexpr std::size_t cutLineLimit = 2'000;

} // namespace

int64_t CSVColumnLayout::headLength(int64_t size) { return size <= wholeLimit ? size : cutHeadLength; }

CSVColumnLayout CSVColumnLayout::measure(const MappedFile& file, const CSVDialect& dialect, TextEncoding encoding) {
    int64_t length = headLength(file.size());
    // A head that came up short (the file shrank) is measured as nothing; the file says it changed.
    BlockReader reader(file);
    std::optional<ByteView> head = reader.view({0, length});
    return measure(head.value_or(ByteView()), length < file.size(), dialect, encoding);
}

std::optional<CSVColumnLayout> CSVColumnLayout::measure(const EditedDocument& document, const CSVDialect& dialect,
                                                        TextEncoding encoding, std::string* failure) {
    int64_t length = headLength(document.length());
    Bytes head;
    try {
        head = document.displayBytes({0, length});
    } catch (const AddedBytesReadError& error) {
        if (failure) *failure = error.what();
        return std::nullopt;
    }
    return measure(head, length < document.length(), dialect, encoding);
}

CSVColumnLayout CSVColumnLayout::measure(ByteView head, bool isCut, const CSVDialect& dialect, TextEncoding encoding) {
    if (isCut) {
        auto end = std::find(head.rbegin(), head.rend(), uint8_t('\n'));
        if (end != head.rend()) head = head.first(static_cast<std::size_t>(head.rend() - end - 1));
    }
    std::string text = CSVText::decode(head, encoding);
    auto lines = CSVText::splitLines(text);
    if (isCut && lines.size() > cutLineLimit) lines.resize(cutLineLimit);
    CSVColumnLayout layout;
    for (auto line : lines) {
        auto values = CSVParser::fields(line, dialect);
        if (values.size() > layout.columnWidths.size()) layout.columnWidths.resize(values.size(), 0);
        for (std::size_t k = 0; k < values.size(); ++k) {
            int width = static_cast<int>(std::min<std::size_t>(CSVText::characterCount(values[k]), maximumMeasuredWidth));
            layout.columnWidths[k] = std::max(layout.columnWidths[k], width);
        }
    }
    return layout;
}

std::string CSVColumnLayout::alignedRow(const std::vector<std::string>& fields) const {
    std::string row;
    for (std::size_t k = 0; k < fields.size(); ++k) {
        if (k > 0) row.append(columnGap, ' ');
        auto characters = CSVText::characters(fields[k]);
        std::size_t width = k < columnWidths.size() ? static_cast<std::size_t>(columnWidths[k]) : characters.size();
        if (characters.size() > width) {
            std::size_t kept = width >= 2 ? width - 1 : width;
            for (std::size_t i = 0; i < kept; ++i) row += characters[i];
            if (width >= 2) row += "\u2026";
        } else {
            row += fields[k];
            row.append(width - characters.size(), ' ');
        }
    }
    return row;
}

int CSVColumnLayout::startCharacterOffset(int column) const {
    int offset = 0;
    int limit = std::min<int>(column, static_cast<int>(columnWidths.size()));
    for (int k = 0; k < limit; ++k) offset += columnWidths[k] + columnGap;
    return offset;
}

std::vector<int> CSVColumnLayout::dividerCharacterOffsets() const {
    std::vector<int> offsets;
    int start = 0;
    for (int width : columnWidths) {
        offsets.push_back(start + width + 1);
        start += width + columnGap;
    }
    return offsets;
}

CSVColumnLayout CSVColumnLayout::settingWidth(int width, int column) const {
    CSVColumnLayout copy = *this;
    if (column >= 0 && column < static_cast<int>(columnWidths.size())) copy.columnWidths[column] = std::max(width, 1);
    return copy;
}

bool operator==(const CSVColumnWidths& a, const CSVColumnWidths& b) {
    return CSVText::sameCharacter(a.delimiter, b.delimiter) && a.working == b.working && a.measured == b.measured;
}

} // namespace quorvex
