#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "Formatting/FormattingOptions.hpp"
#include "Formatting/StreamingFormatter.hpp"

namespace quorvex::testing {

// The command-line format driver, built beside the application.
inline std::string formatDriverPath() {
    return (std::filesystem::path(QUORVEX_EXECUTABLE).parent_path() / "bench" / "quorvex-format" / "quorvex-format")
        .string();
}

// What a formatter made of an input: its output, or the error it reported.
struct FormatResult {
    std::optional<std::string> output;
    std::optional<FormattingError> error;

    std::string describe() const { return output ? "output: " + *output : "error: " + error->description(); }
    friend bool operator==(const FormatResult& a, const FormatResult& b) {
        return a.output == b.output && a.error == b.error;
    }
};

using FormatterFactory = std::function<std::unique_ptr<StreamingFormatter>()>;

// Feeds the input in slices that end at the given cut offsets, then finishes.
inline FormatResult runFormatter(const FormatterFactory& make, std::string_view input, const std::vector<size_t>& cuts = {}) {
    auto formatter = make();
    std::string output;
    try {
        size_t start = 0;
        for (size_t cut : cuts) {
            formatter->feed(byteView(input.substr(start, cut - start)));
            Bytes piece = formatter->takeOutput();
            output.append(piece.begin(), piece.end());
            start = cut;
        }
        formatter->feed(byteView(input.substr(start)));
        formatter->finish();
        Bytes piece = formatter->takeOutput();
        output.append(piece.begin(), piece.end());
        return {output, std::nullopt};
    } catch (const FormattingError& error) {
        return {std::nullopt, error};
    }
}

// Every split into two slices, and byte by byte, gives the same result as one slice.
inline void expectSplitInvariant(const FormatterFactory& make, std::string_view input) {
    FormatResult whole = runFormatter(make, input);
    for (size_t cut = 0; cut <= input.size(); ++cut) {
        FormatResult split = runFormatter(make, input, {cut});
        ASSERT_EQ(split, whole) << "cut at " << cut << " of " << input << "\n  split " << split.describe()
                                << "\n  whole " << whole.describe();
    }
    std::vector<size_t> everyByte;
    for (size_t cut = 1; cut < input.size(); ++cut) everyByte.push_back(cut);
    FormatResult bytewise = runFormatter(make, input, everyByte);
    ASSERT_EQ(bytewise, whole) << "byte by byte: " << input;
}

// An input that must fail with this error, in the given encoding.
struct ErrorCase {
    std::string input;
    std::string message;
    int64_t line, column, offset;
    TextEncoding encoding = TextEncoding::utf8;
};

// Checks every case in both styles; make builds a formatter for a style and options.
inline void expectErrors(const std::vector<ErrorCase>& cases, FormattingOptions options,
                         const std::function<FormatterFactory(FormattingStyle, FormattingOptions)>& make) {
    for (const ErrorCase& c : cases) {
        options.encoding = c.encoding;
        for (FormattingStyle style : {FormattingStyle::pretty, FormattingStyle::compact}) {
            FormatResult result = runFormatter(make(style, options), c.input);
            ASSERT_TRUE(result.error) << c.input << " gave " << result.describe();
            EXPECT_EQ(*result.error, FormattingError(c.message, c.line, c.column, c.offset)) << c.input;
        }
    }
}

} // namespace quorvex::testing
