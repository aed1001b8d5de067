#include "Editing/LineKeyPattern.hpp"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <algorithm>
#include <vector>

#include "Platform/ByteRange.hpp"
#include "Search/RegexDiagnostics.hpp"
#include "Search/RegexOptions.hpp"
#include "Search/RegexPrefilter.hpp"
#include "Search/RegexWatch.hpp"
#include "Search/RegexWindow.hpp"

namespace quorvex {

namespace LineProcessor {

ProcessingError::ProcessingError(std::string pattern)
    : std::runtime_error("invalid pattern"), kind_(Kind::invalidPattern), pattern_(std::move(pattern)) {}

ProcessingError::ProcessingError(std::string pattern, std::string reason)
    : std::runtime_error(reason), kind_(Kind::matchFailed), pattern_(std::move(pattern)), reason_(std::move(reason)) {}

std::string ProcessingError::description() const {
    if (kind_ == Kind::matchFailed) return reason_;
    return RegexDiagnostics::invalidPatternMessage(pattern_, RegexOptions{}.engineFlags(),
                                                   RegexDiagnostics::quotedLiteral(pattern_));
}

} // namespace LineProcessor

LineKeyPattern::LineKeyPattern(const std::string& pattern) : text_(pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UText* patternText = utext_openUTF8(nullptr, pattern.data(), static_cast<int64_t>(pattern.size()), &status);
    UParseError parseError{};
    if (U_SUCCESS(status)) pattern_.reset(icu::RegexPattern::compile(patternText, RegexOptions{}.engineFlags(), parseError, status));
    utext_close(patternText);
    if (U_SUCCESS(status) && pattern_) matcher_.reset(pattern_->matcher(status));
    if (U_FAILURE(status) || !matcher_) throw LineProcessor::ProcessingError(pattern);
    groupCount_ = matcher_->groupCount();
    watch_ = std::make_unique<RegexWatch>();
    watch_->attach(*matcher_, status);
    // A run of one or two bytes stands in too many places: there the engine's own scan does better.
    const RegexPrefilter prefilter = RegexPrefilter::analyze(pattern, RegexOptions{});
    if (prefilter.leadingClassesAreWholePattern || prefilter.leadingClasses.size() >= 3) {
        leading_ = std::make_unique<ClassSequenceFinder>(prefilter.leadingClasses);
        // A match tried at a place within the line still sees the text before it (\b, lookbehind).
        RegexWindow::useSeeThroughBounds(*matcher_);
    }
    line_ = utext_openUTF8(nullptr, "", 0, &status);
}

LineKeyPattern::~LineKeyPattern() {
    matcher_.reset();
    if (line_) utext_close(static_cast<UText*>(line_));
}

bool LineKeyPattern::reset(std::string_view line) {
    UErrorCode status = U_ZERO_ERROR;
    auto* text = utext_openUTF8(static_cast<UText*>(line_), line.data(), static_cast<int64_t>(line.size()), &status);
    if (U_FAILURE(status)) return false;
    line_ = text;
    matcher_->reset(text);
    return true;
}

// The next match; a line on which the engine gives up fails the whole operation, since a key or
// a replacement silently left out would make a wrong result look complete. With the leading
// classes every match is non-empty and begins where they match, so the first of those places
// where the engine matches holds the next match; a long non-ASCII line is then not walked
// character by character through the engine.
bool LineKeyPattern::find(std::string_view line, std::size_t& from) {
    UErrorCode status = U_ZERO_ERROR;
    auto failed = [&] { return LineProcessor::ProcessingError(text_, regexFailureSentence(watch_->outcome(status))); };
    if (!leading_) {
        watch_->restart();
        const bool found = matcher_->find(status);
        if (U_FAILURE(status)) throw failed();
        return found;
    }
    while (const std::optional<std::size_t> hit = leading_->find(byteView(line), from)) {
        matcher_->region(int64_t(*hit), int64_t(line.size()), status);
        watch_->restart();
        const bool matched = U_SUCCESS(status) && matcher_->lookingAt(status);
        if (U_FAILURE(status)) throw failed();
        from = *hit + 1;
        if (!matched) continue;
        from = std::max(from, std::size_t(matcher_->end64(status)));
        return true;
    }
    return false;
}

std::string_view LineKeyPattern::key(std::string_view line) {
    std::size_t from = 0;
    if (!reset(line) || !find(line, from)) return {};
    UErrorCode status = U_ZERO_ERROR;
    int32_t group = groupCount_ >= 1 ? 1 : 0;
    int64_t start = matcher_->start64(group, status);
    int64_t end = matcher_->end64(group, status);
    if (U_FAILURE(status) || start < 0 || end < start) return {};
    return line.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

void LineKeyPattern::forEachMatch(std::string_view line, const MatchVisitor& visit) {
    if (!reset(line)) return;
    // Kept from line to line: a match allocates nothing.
    starts_.resize(static_cast<std::size_t>(groupCount_) + 1);
    ends_.resize(starts_.size());
    for (std::size_t from = 0; find(line, from);) {
        UErrorCode status = U_ZERO_ERROR;
        for (int32_t group = 0; group <= groupCount_; ++group) {
            starts_[static_cast<std::size_t>(group)] = matcher_->start64(group, status);
            ends_[static_cast<std::size_t>(group)] = matcher_->end64(group, status);
        }
        if (U_FAILURE(status)) return;
        visit(starts_.data(), ends_.data(), groupCount_);
    }
}

} // namespace quorvex
