#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "Editing/LineDocument.hpp"
#include "Engine/FileWriter.hpp"

namespace quorvex {

// Why a whole-document rewrite did not run. The sentences the user sees belong to the callers'
// alerts; what() is only a fallback.
class ProcessLinesRefusal : public std::runtime_error {
public:
    enum class Kind { tooLarge, cannotReadOtherList, notEditable };

    static ProcessLinesRefusal tooLarge(int64_t size, int64_t limit);
    static ProcessLinesRefusal cannotReadOtherList(std::string name);
    static ProcessLinesRefusal notEditable();

    Kind kind() const { return kind_; }
    int64_t size() const { return size_; }
    int64_t limit() const { return limit_; }
    const std::string& name() const { return name_; }

private:
    ProcessLinesRefusal(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    Kind kind_;
    int64_t size_ = 0;
    int64_t limit_ = 0;
    std::string name_;
};

// How a whole-document rewrite ended. A cancelled run succeeds without changing anything.
struct LineRewriteResult {
    // Lines of the document afterwards (of the unchanged document when cancelled).
    int64_t lineCount = 0;
    bool cancelled = false;
    // Set when the run failed; the document is then unchanged.
    std::exception_ptr error;

    bool succeeded() const { return !error; }
    // The refusal, when that is why the run failed.
    std::optional<ProcessLinesRefusal> refusal() const;
    // The failure's own sentence; empty on success.
    std::string errorMessage() const;
};

// How a streamed set operation ended: the lines written, none when cancelled (the destination is
// untouched), or why it failed (the temporary file removed).
struct StreamedLinesResult {
    std::optional<int64_t> linesWritten;
    std::exception_ptr error;
    // A written file put in place while another program's file was kept beside it (keptReplaced):
    // written, and still to be told.
    std::optional<FileWriter::WriteError> notice;

    bool succeeded() const { return !error; }
    std::string errorMessage() const { return LineRewriteResult{0, false, error}.errorMessage(); }
};
using StreamedLinesCompletion = std::function<void(const StreamedLinesResult&)>;

// A failed write of a streamed set operation, with the writer's sentence.
class StreamedLinesWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};


using LineRewriteCompletion = std::function<void(const LineRewriteResult&)>;
// Turns the document's lines into new ones; absent when the cancellation test answered true. May
// throw: the exception becomes the run's error.
using LineTransform = std::function<std::optional<LineList>(const LineList& lines, const CancellationQuery& isCancelled)>;

// Whole-document rewrites hold the bytes, their lines and the result in memory at once; larger
// documents are refused.
inline constexpr int64_t wholeDocumentRewriteLimit = 33'554'432;

} // namespace quorvex
