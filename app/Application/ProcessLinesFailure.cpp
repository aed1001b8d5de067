/*
 * Turns whatever stopped a line operation into one value and words it for an alert. The two from
 * functions sort errors by type into a kind with its details, message and informativeText choose
 * the sentences from that kind, and presentProcessLinesFailure shows them.
 */
#include "Application/ProcessLinesFailure.hpp"

#include <QMessageBox>

#include "Editing/LineKeyPattern.hpp"
#include "Views/Document/LineRewrites.hpp"
#include "Platform/ByteCountFormatter.hpp"
#include "Platform/Qt/Alert.hpp"
#include "Platform/ErrorText.hpp"

namespace quorvex {

namespace {
QString text(const std::string& value) { return QString::fromStdString(value); }
QString bytes(int64_t count) { return text(ByteCountFormatter::string(count)); }
} // namespace

// Only an invalid pattern keeps the pattern itself, which informativeText quotes. Every other
// engine error keeps its finished description as the subject.
ProcessLinesFailure ProcessLinesFailure::from(const LineProcessor::ProcessingError& error) {
    if (error.kind() == LineProcessor::ProcessingError::Kind::invalidPattern)
        return {Kind::invalidPattern, error.pattern()};
    return other(error.description());
}

// Rethrows the stored exception so that the handlers can sort it by type. The pointer must not be
// null, as rethrowing a null one is undefined. Handlers are tried in order, so the general
// std::exception has to stay below the specific types, or it could take their errors and lose the
// details.
ProcessLinesFailure ProcessLinesFailure::from(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ProcessLinesRefusal& refusal) {
        switch (refusal.kind()) {
        case ProcessLinesRefusal::Kind::tooLarge: return tooLarge(refusal.size(), refusal.limit());
        case ProcessLinesRefusal::Kind::cannotReadOtherList: return cannotReadOtherList(refusal.name());
        case ProcessLinesRefusal::Kind::notEditable: return notEditable();
        }
        // Reached only for a refusal kind that the switch does not list.
        return other(refusal.what());
    } catch (const LineProcessor::ProcessingError& failure) {
        return from(failure);
    } catch (const std::exception& failure) {
        return other(ErrorText::forUser(failure));
    } catch (...) {
        return other("The lines could not be processed.");
    }
}

// The kind other, and any value outside the enum, leaves the switch and gets the general sentence.
QString ProcessLinesFailure::message() const {
    switch (kind) {
    case Kind::tooLarge:
        return QStringLiteral("This document is too large to process");
    case Kind::notEditable:
        return QStringLiteral("This document cannot be edited");
    case Kind::cannotReadOtherList:
        return QStringLiteral("The other list could not be read");
    case Kind::invalidPattern:
        return QStringLiteral("That pattern is not a valid regular expression");
    case Kind::other:
        break;
    }
    return QStringLiteral("Could not process the lines");
}

// What the subject means depends on the kind: a list's name or a pattern is put in quotation marks
// here, while for other it is already a whole sentence and is shown as it stands.
QString ProcessLinesFailure::informativeText() const {
    switch (kind) {
    case Kind::tooLarge:
        return QStringLiteral("Processing lines holds the whole document in memory, so it is limited to ") +
               bytes(limit) + QStringLiteral(". This one is ") + bytes(size) + QStringLiteral(".");
    case Kind::notEditable:
        return QStringLiteral("Processing lines rewrites the document, which is not possible while a replacement "
                              "rule is active, or for a file that is not UTF-8 text.");
    case Kind::cannotReadOtherList:
        return QStringLiteral("“") + text(subject) + QStringLiteral("” could not be opened.");
    case Kind::invalidPattern:
        return QStringLiteral("“") + text(subject) + QStringLiteral("” could not be understood.");
    case Kind::other:
        break;
    }
    return text(subject);
}

void presentProcessLinesFailure(QWidget* window, const ProcessLinesFailure& failure) {
    auto alert = Alert::make(QMessageBox::Warning, failure.message(), failure.message(), failure.informativeText(),
                             QMessageBox::Ok, window);
    // Without a window there is nothing for the alert to be modal to, so it blocks the whole
    // application instead.
    alert->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    alert->exec();
}

} // namespace quorvex
