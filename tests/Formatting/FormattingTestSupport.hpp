#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "Formatting/StreamingFormatter.hpp"

namespace quorvex::testing {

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

} // namespace quorvex::testing
