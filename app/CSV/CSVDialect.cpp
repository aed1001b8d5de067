#include "CSV/CSVDialect.hpp"

#include <locale.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "CSV/CSVParser.hpp"
#include "CSV/CSVText.hpp"
#include "Editing/LineKeyText.hpp"
#include "Platform/Unicode.hpp"
#include "Storage/BlockReader.hpp"
#include "Storage/MappedFile.hpp"

namespace quorvex {

namespace {

constexpr int64_t headLimit = 65'536;
constexpr std::size_t sampleLineLimit = 200;
const char* const candidates[] = {",", ";", "\t", "|"};

const std::map<std::string, std::string>& declaredExtensions() {
    static const std::map<std::string, std::string> table = {
        {"csv", ","}, {"tsv", "\t"}, {"tab", "\t"}, {"psv", "|"}};
    return table;
}

// The text after the last "." of the last path component, lower-cased; empty when there is none.
std::string pathExtension(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    auto dot = name.find_last_of('.');
    if (dot == std::string::npos) return {};
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

std::vector<std::string> sampleLines(const MappedFile& file, TextEncoding encoding) {
    if (file.size() == 0) return {};
    BlockReader reader(file);
    std::optional<ByteView> read = reader.view({0, std::min(file.size(), headLimit)});
    if (!read) return {}; // the file shrank: it says so, and nothing is sampled
    ByteView head = *read;
    if (file.size() > headLimit) {
        auto last = std::find(head.rbegin(), head.rend(), uint8_t('\n'));
        if (last != head.rend()) head = head.first(static_cast<std::size_t>(head.rend() - last - 1));
    }
    std::string text = CSVText::decode(head, encoding);
    std::vector<std::string> lines;
    for (auto line : CSVText::splitLines(text)) {
        if (line.empty()) continue;
        lines.emplace_back(line);
        if (lines.size() == sampleLineLimit) break;
    }
    return lines;
}

struct Modal {
    std::size_t value;
    std::size_t occurrences;
};

std::optional<Modal> modalValue(const std::vector<std::size_t>& counts) {
    std::map<std::size_t, std::size_t> tally;
    for (auto count : counts) ++tally[count];
    std::optional<Modal> best;
    for (auto [value, occurrences] : tally) {
        // Ascending values: ">=" lets the larger count win a tie.
        if (!best || occurrences >= best->occurrences) best = Modal{value, occurrences};
    }
    return best;
}

struct Candidate {
    std::string delimiter;
    double agreement;
    std::size_t fieldCount;
};

// A line splits into two fields or more only where it holds the delimiter (or a scalar that NFC
// turns into ASCII, which a line cut into characters compares as its NFC); a candidate in fewer
// lines than the threshold asks for can win nothing, and is not parsed for.
std::optional<Candidate> bestDelimiter(const std::vector<std::string>& lines, const std::string* preferred, double threshold) {
    // Lines beyond ASCII are cut into characters once for every candidate; ASCII lines split by bytes.
    std::vector<std::optional<CSVParser::CutLine>> cut(lines.size());
    bool linesCut = false;
    std::vector<std::string> order;
    if (preferred) order.push_back(*preferred);
    for (const char* c : candidates) {
        if (!preferred || *preferred != c) order.emplace_back(c);
    }
    std::optional<Candidate> best;
    for (const auto& delimiter : order) {
        const auto holding = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(delimiter) != std::string::npos || Unicode::firstIntoAscii(line) != line.size();
        });
        if (double(holding) / double(lines.size()) < threshold) continue;
        if (!linesCut) {
            for (std::size_t i = 0; i < lines.size(); ++i)
                if (!LineKeyText::isAscii(lines[i])) cut[i] = CSVParser::cut(lines[i]);
            linesCut = true;
        }
        CSVDialect trial{delimiter, std::string("\""), true, true, false};
        std::vector<std::size_t> counts;
        counts.reserve(lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i)
            counts.push_back((cut[i] ? CSVParser::fields(*cut[i], trial) : CSVParser::fields(lines[i], trial)).size());
        auto modal = modalValue(counts);
        if (!modal || modal->value < 2) continue;
        double agreement = double(modal->occurrences) / double(lines.size());
        if (!best || agreement > best->agreement || (agreement == best->agreement && modal->value > best->fieldCount)) {
            best = Candidate{delimiter, agreement, modal->value};
        }
    }
    return best;
}

// strtod in the C locale over the whole field, with no leading blank and nothing after.
bool isNumeric(const std::string& field) {
    if (field.empty() || std::isspace(static_cast<unsigned char>(field.front()))) return false;
    const char* start = field.c_str();
    char* end = nullptr;
    // The POSIX locale, whatever locale the application runs in.
    static const locale_t posix = newlocale(LC_ALL_MASK, "C", nullptr);
    strtod_l(start, &end, posix);
    return end != start && static_cast<std::size_t>(end - start) == field.size();
}

bool looksLikeHeaderRow(const std::vector<std::string>& lines, const std::string& delimiter) {
    if (lines.size() < 2) return false;
    CSVDialect dialect{delimiter, std::string("\""), false, false, false};
    for (const auto& field : CSVParser::fields(lines[0], dialect)) {
        if (isNumeric(field)) return false;
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        for (const auto& field : CSVParser::fields(lines[i], dialect)) {
            if (isNumeric(field)) return true;
        }
    }
    return false;
}

} // namespace

std::optional<CSVDialect> CSVDialect::detect(const MappedFile& file, TextEncoding encoding) {
    auto lines = sampleLines(file, encoding);
    if (lines.empty()) return std::nullopt;
    auto declared = declaredExtensions().find(pathExtension(file.path()));
    const std::string* preferred = declared == declaredExtensions().end() ? nullptr : &declared->second;
    double threshold = preferred ? 0.5 : 0.9;
    auto best = bestDelimiter(lines, preferred, threshold);
    if (!best || best->agreement < threshold) return std::nullopt;
    return CSVDialect{best->delimiter, std::string("\""), looksLikeHeaderRow(lines, best->delimiter), true, false};
}

bool operator==(const CSVDialect& a, const CSVDialect& b) {
    bool quotesEqual = a.quote.has_value() == b.quote.has_value() &&
                       (!a.quote || CSVText::sameCharacter(*a.quote, *b.quote));
    return quotesEqual && CSVText::sameCharacter(a.delimiter, b.delimiter) && a.hasHeaderRow == b.hasHeaderRow &&
           a.pinsHeaderRow == b.pinsHeaderRow && a.trimsFieldWhitespace == b.trimsFieldWhitespace;
}

} // namespace quorvex
