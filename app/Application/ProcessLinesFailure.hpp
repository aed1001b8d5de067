#pragma once

#include <QString>
#include <cstdint>
#include <exception>
#include <string>

class QWidget;

namespace quorvex {

namespace LineProcessor {
class ProcessingError;
}

// Why a run of the line tools (Process Lines, Compare Documents) gave no result.
struct ProcessLinesFailure {
    enum class Kind {
        tooLarge,            // size and limit
        notEditable,         // the document cannot be rewritten now
        cannotReadOtherList, // subject: the list's name
        invalidPattern,      // subject: the pattern as typed
        other,               // subject: the sentence to show
    };
    Kind kind = Kind::other;
    std::string subject;
    int64_t size = 0;
    int64_t limit = 0;

    static ProcessLinesFailure tooLarge(int64_t size, int64_t limit) { return {Kind::tooLarge, {}, size, limit}; }
    static ProcessLinesFailure notEditable() { return {Kind::notEditable}; }
    static ProcessLinesFailure cannotReadOtherList(std::string name) { return {Kind::cannotReadOtherList, std::move(name)}; }
    static ProcessLinesFailure other(std::string sentence) { return {Kind::other, std::move(sentence)}; }
    // An invalid pattern, or the engine giving up on one (shown as its sentence).
    static ProcessLinesFailure from(const LineProcessor::ProcessingError& error);
    // Whatever a rewrite or a streamed run failed with: its refusal, a pattern error, or the
    // failure's own sentence.
    static ProcessLinesFailure from(const std::exception_ptr& error);

    // The alert's message and informative text.
    QString message() const;
    QString informativeText() const;
};

// The warning alert for a failure, window-modal on window; its OK does nothing else.
void presentProcessLinesFailure(QWidget* window, const ProcessLinesFailure& failure);

} // namespace quorvex
