/*
 * Compiles a search pattern with ICU and splits its replacement template into parts, giving either
 * a complete rule or nothing. The pattern has to compile first, because the template can only be
 * split once the number of capture groups is known, and a matcher made from the compiled pattern
 * supplies that number. Splitting the template has no failure result of its own.
 */
#include "Search/RegexReplacementRule.hpp"

#include <unicode/regex.h>

namespace quorvex {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::optional<RegexReplacementRule> RegexReplacementRule::make(std::string_view pattern, std::string_view templateText,
                                                               RegexOptions options) {
    if (pattern.empty()) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    UParseError where;
    std::shared_ptr<const icu::RegexPattern> expression(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), int32_t(pattern.size()))), options.engineFlags(), where,
        status));
    if (U_FAILURE(status) || !expression) return std::nullopt;
    RegexReplacementRule rule;
    rule.pattern = std::string(pattern);
    rule.templateText = std::string(templateText);
    rule.options = options;
    rule.expression = std::move(expression);
    std::unique_ptr<icu::RegexMatcher> probe(rule.expression->matcher(status));
    if (U_FAILURE(status) || !probe) return std::nullopt;
    rule.groupCount = probe->groupCount();
    rule.parts = parseTemplate(templateText, rule.groupCount);
    return rule;
}

std::vector<RegexReplacementRule::TemplatePart> RegexReplacementRule::parseTemplate(std::string_view text,
                                                                                    int32_t groupCount) {
    std::vector<TemplatePart> parts;
    auto literal = [&]() -> Bytes& {
        // A group reference closes the current literal, so "a$1b" gives "a", group 1 and "b",
        // while neighbouring literal bytes share one part.
        if (parts.empty() || parts.back().group >= 0) parts.push_back({});
        return parts.back().literal;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A backslash at the very end has nothing to escape and is kept as a literal.
        if (c == '\\' && i + 1 < text.size()) {
            literal().push_back(uint8_t(text[++i]));
        } else if (c == '$' && i + 1 < text.size() && isDigit(text[i + 1])) {
            int64_t group = text[++i] - '0';
            // With 3 groups, "$12" is group 1 followed by a literal "2", since 12 exceeds 3; with
            // 12 groups it is group 12.
            while (i + 1 < text.size() && isDigit(text[i + 1]) && group * 10 + (text[i + 1] - '0') <= groupCount)
                group = group * 10 + (text[++i] - '0');
            if (group <= groupCount) parts.push_back({{}, int32_t(group)});
        } else {
            literal().push_back(uint8_t(c));
        }
    }
    return parts;
}

} // namespace quorvex
