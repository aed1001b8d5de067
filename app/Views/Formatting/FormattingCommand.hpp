#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Engine/CancelToken.hpp"
#include "Formatting/FormattingError.hpp"
#include "Formatting/FormattingOptions.hpp"
#include "Formatting/StreamingFormatter.hpp"
#include "Highlighting/Language.hpp"
#include "Platform/ByteRange.hpp"
#include "Storage/TextEncoding.hpp"

class QWidget;

namespace quorvex {

class AppSettings;
class DocumentView;
class EditedDocument;
class ViewportModel;

enum class FormattingLanguage { json, xml };

// Pretty Print and Compact on the document of a viewport: the selection, or the whole document
// when nothing is selected, replaced by its formatted bytes in one undoable edit. Small ranges
// are formatted at once; larger ones on a worker thread, window by window, with the output going
// straight into the add buffer, behind a progress sheet. Main thread only.
class FormattingCommand {
public:
    static constexpr int64_t largestInMemoryRange = 4'194'304;
    static constexpr int64_t windowLength = 1'048'576;
    static constexpr int64_t xmlLookaheadLimit = 65'536;

    // No value: success (also when cancelled, unchanged or dropped). Else the error, placed in the
    // whole document.
    using Outcome = std::optional<FormattingError>;
    using Completion = std::function<void(Outcome)>;

    // What the window lends a run.
    struct Hooks {
        std::function<void()> beep;
        // Shows the progress sheet with this title and returns the token its Cancel sets; nothing
        // when another long job holds the window (the run does not start).
        std::function<std::shared_ptr<CancelToken>(const QString& title)> beginProgress;
        std::function<void(double fraction)> setProgress;
        std::function<void()> endProgress;
    };
    // The application's: the system beep and the window's one long-job slot and its sheet.
    static Hooks windowHooks(QWidget* window);

    static std::optional<FormattingLanguage> formattingLanguage(const Language& language);
    // "JSON" or "XML".
    static QString title(FormattingLanguage language);
    // Whether a command may run: a formattable language, a document that may be edited, not
    // shown as a table.
    static bool canFormat(std::optional<FormattingLanguage> language, const ViewportModel& viewport, bool tableMode);
    // The selection when it is not empty, else the whole document.
    static ByteRange range(const ViewportModel& viewport);
    // A formatter with the user's settings for this language, and the document's line break and
    // encoding.
    static std::unique_ptr<StreamingFormatter> formatter(FormattingLanguage language, FormattingStyle style,
                                                         const AppSettings& settings, const EditedDocument& document,
                                                         TextEncoding encoding);

    // Formats range in memory and replaces it; returns at once.
    static Outcome formatInPlace(ByteRange range, ViewportModel& viewport, const StreamingFormatter& formatter,
                                 TextEncoding encoding, const std::function<void()>& beep);

    // Formats range on a worker thread behind the progress sheet and calls completion on the main
    // thread, unless owner (the view the viewport belongs to) is gone by then. The document stays
    // read-only while the run lasts.
    static void formatStreamed(QObject* owner, ViewportModel& viewport, ByteRange range,
                               std::unique_ptr<StreamingFormatter> formatter, TextEncoding encoding,
                               const QString& title, const Hooks& hooks, Completion completion);

    // The whole command: range, formatter, in memory or streamed. Beeps when it cannot run.
    static void run(FormattingStyle style, const Language& language, QObject* owner, ViewportModel& viewport,
                    bool tableMode, TextEncoding encoding, const AppSettings& settings, const Hooks& hooks,
                    std::function<void(const FormattingError&, FormattingLanguage)> presentError);

    // The command on a document view, as the menu runs it: errors in an alert on its window.
    static bool canFormat(const DocumentView* view);
    static void run(FormattingStyle style, DocumentView& view, const AppSettings& settings);
    // A window-modal warning with one OK button; returns it (it deletes itself when closed).
    static QWidget* presentError(QWidget* window, const FormattingError& error, FormattingLanguage language);

    // The alert's title and text for an error: "The JSON could not be formatted", "<message> at
    // line L, column C. Nothing was changed." with the locale's digit grouping.
    static QString errorTitle(FormattingLanguage language);
    static QString errorText(const FormattingError& error);
};

} // namespace quorvex
