#include "Application/Headless/HeadlessCommands.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "Application/Headless/HeadlessFrame.hpp"
#include "Editing/LineDocument.hpp"
#include "Editing/LineKeyParallel.hpp"
#include "Editing/LineProcessor.hpp"
#include "Editing/OtherLineList.hpp"
#include "Engine/FileWriter.hpp"
#include "Platform/UTF8.hpp"
#include "Storage/MappedFile.hpp"

namespace quorvex::HeadlessCommands {

namespace {

void printError(const std::string& text) { HeadlessFrame::error("error: " + text); }

// What failed, with the system's reason where there is one.
std::string writeFailure(const FileWriter::WriteError& error, const std::string& destination) {
    using Kind = FileWriter::WriteError::Kind;
    if (error.kind == Kind::notRegularFile) return destination + " is not a regular file";
    if (error.kind == Kind::noDestination) return "no output path";
    if (error.errorNumber == 0) return error.description();
    const char* what = error.kind == Kind::cannotOpenTempFile ? "cannot create a temporary file beside"
                       : error.kind == Kind::renameFailed     ? "cannot replace"
                                                              : "cannot write";
    return std::string(what) + " " + destination + ": " + std::strerror(error.errorNumber);
}

// Whether bytes are UTF-8, checked in parallel ranges cut just after line feeds (no sequence
// spans a line feed, so each range is valid exactly when its part of the whole is).
bool isValidUTF8(ByteView bytes) {
    const std::size_t n = bytes.size();
    auto afterLineFeed = [&](std::size_t from) {
        if (from == 0 || from >= n) return std::min(from, n);
        const void* found = std::memchr(bytes.data() + from, '\n', n - from);
        return found ? static_cast<std::size_t>(static_cast<const uint8_t*>(found) - bytes.data()) + 1 : n;
    };
    std::atomic<bool> valid{true};
    LineKeyParallel::forEachRange(n, 8 << 20, [&](std::size_t, std::size_t begin, std::size_t end) {
        std::size_t from = afterLineFeed(begin), to = afterLineFeed(end);
        if (from < to && !UTF8::isValid(bytes.subspan(from, to - from))) valid = false;
    });
    return valid;
}

// The operation a word names; absent for an unknown word. A set operation whose other file cannot
// be read sets unreadable to its path.
std::optional<LineOperation> parseOperation(const std::string& word, const std::optional<std::string>& pattern,
                                            const std::optional<std::string>& replacement,
                                            std::optional<std::string>& unreadable) {
    using namespace LineOperations;
    const std::string text = pattern.value_or("");
    if (word == "dedupe") return RemoveDuplicateLines{};
    if (word == "remove") return RemoveLinesContaining{text, true};
    if (word == "keep") return KeepLinesContaining{text, true};
    if (word == "sort") return SortLines{false, pattern};
    if (word == "natural-sort") return SortLines{true, pattern};
    if (word == "regex") return ReplaceWithinLines{text, replacement.value_or("")};
    std::optional<SetOperationKind> kind;
    if (word == "subtract") kind = SetOperationKind::subtract;
    if (word == "intersect") kind = SetOperationKind::intersect;
    if (word == "union") kind = SetOperationKind::union_;
    if (word == "symmetric-difference") kind = SetOperationKind::symmetricDifference;
    if (!kind || !pattern) return std::nullopt;
    // Both lists keep the CRs of their CRLF lines for the output; the keys leave them out, so that
    // LF and CRLF lines of the same text match.
    auto other = OtherLineList::file(*pattern, CarriageReturns::keep).loadLines();
    if (!other) {
        unreadable = *pattern;
        return std::nullopt;
    }
    LineMatchOptions options;
    options.dropsFinalCarriageReturn = true;
    return SetOperation{*kind, std::move(*other), options};
}

} // namespace

int32_t processLines(const std::string& operationWord, const std::string& inputPath, const std::string& outputPath,
                     const std::optional<std::string>& pattern, const std::optional<std::string>& replacement) {
    auto input = MappedFile::open(inputPath);
    if (!input) {
        printError("cannot read " + inputPath);
        return 1;
    }
    if (!isValidUTF8(input->bytes())) {
        printError(inputPath + " is not UTF-8 text");
        return 1;
    }
    LineDocument document = LineDocument::viewing(input->bytes(), input, toBytes("\n"), CarriageReturns::keep);
    if (document.lines.empty()) document.endedWithNewline = true;

    std::optional<std::string> unreadable;
    auto operation = parseOperation(operationWord, pattern, replacement, unreadable);
    if (!operation) {
        printError(unreadable ? "cannot read " + *unreadable : "unknown operation " + operationWord);
        return 1;
    }
    std::optional<LineList> result;
    try {
        result = LineProcessor::apply(*operation, document.lines);
    } catch (const LineProcessor::ProcessingError& error) {
        printError(error.description());
        return 1;
    }
    if (!result) return 1; // never cancelled here

    auto written = FileWriter::performWrite(outputPath, [&](int descriptor) {
        FileWriter::WriteResult outcome;
        document.write(*result, [&](ByteView piece) {
            if (outcome) outcome = FileWriter::writeBytes(descriptor, piece);
        });
        return FileWriter::checkingSource(outcome, *input);
    });
    if (!written) {
        printError(writeFailure(written.error(), outputPath));
        return 1;
    }
    HeadlessFrame::report(std::to_string(document.lines.size()) + " lines in, " + std::to_string(result->size()) + " out");
    return 0;
}

} // namespace quorvex::HeadlessCommands
