#include "Editing/LineKeyPattern.hpp"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <vector>

namespace quorvex {

namespace LineProcessor {

ProcessingError::ProcessingError(std::string pattern)
    : std::runtime_error("invalid pattern"), pattern_(std::move(pattern)) {}

std::string ProcessingError::description() const {
    std::string result = "invalidPattern(\"";
    for (unsigned char c : pattern_) {
        switch (c) {
        case '\\': result += "\\\\"; break;
        case '"': result += "\\\""; break;
        case '\n': result += "\\n"; break;
        case '\r': result += "\\r"; break;
        case '\t': result += "\\t"; break;
        case '\0': result += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                static const char digits[] = "0123456789abcdef";
                result += "\\u{";
                if (c >= 0x10) result += digits[c >> 4];
                result += digits[c & 0xF];
                result += '}';
            } else {
                result += static_cast<char>(c);
            }
        }
    }
    result += "\")";
    return result;
}

} // namespace LineProcessor

LineKeyPattern::LineKeyPattern(const std::string& pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UText* patternText = utext_openUTF8(nullptr, pattern.data(), static_cast<int64_t>(pattern.size()), &status);
    UParseError parseError{};
    if (U_SUCCESS(status)) pattern_.reset(icu::RegexPattern::compile(patternText, 0, parseError, status));
    utext_close(patternText);
    if (U_SUCCESS(status) && pattern_) matcher_.reset(pattern_->matcher(status));
    if (U_FAILURE(status) || !matcher_) throw LineProcessor::ProcessingError(pattern);
    groupCount_ = matcher_->groupCount();
    text_ = utext_openUTF8(nullptr, "", 0, &status);
}

LineKeyPattern::~LineKeyPattern() {
    matcher_.reset();
    if (text_) utext_close(static_cast<UText*>(text_));
}

bool LineKeyPattern::reset(std::string_view line) {
    UErrorCode status = U_ZERO_ERROR;
    auto* text = utext_openUTF8(static_cast<UText*>(text_), line.data(), static_cast<int64_t>(line.size()), &status);
    if (U_FAILURE(status)) return false;
    text_ = text;
    matcher_->reset(text);
    return true;
}

std::string_view LineKeyPattern::key(std::string_view line) {
    if (!reset(line) || !matcher_->find()) return {};
    UErrorCode status = U_ZERO_ERROR;
    int32_t group = groupCount_ >= 1 ? 1 : 0;
    int64_t start = matcher_->start64(group, status);
    int64_t end = matcher_->end64(group, status);
    if (U_FAILURE(status) || start < 0 || end < start) return {};
    return line.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

void LineKeyPattern::forEachMatch(std::string_view line, const MatchVisitor& visit) {
    if (!reset(line)) return;
    std::vector<int64_t> starts(static_cast<std::size_t>(groupCount_) + 1), ends(starts.size());
    while (matcher_->find()) {
        UErrorCode status = U_ZERO_ERROR;
        for (int32_t group = 0; group <= groupCount_; ++group) {
            starts[static_cast<std::size_t>(group)] = matcher_->start64(group, status);
            ends[static_cast<std::size_t>(group)] = matcher_->end64(group, status);
        }
        if (U_FAILURE(status)) return;
        visit(starts.data(), ends.data(), groupCount_);
    }
}

} // namespace quorvex
