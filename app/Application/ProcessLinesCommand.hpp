#pragma once

#include <QObject>
#include <QPointer>
#include <string>
#include <vector>

#include "Editing/ProcessLinesRequest.hpp"
#include "Views/ProcessLines/ProcessLinesSheet.hpp"

namespace quorvex {

class AppDelegate;
class DocumentView;
class PatternLibrary;
class ProcessLinesSheet;

// Process Lines from the menu to the rewritten document: the sheet over the active document, the
// run through the view's whole-document rewrite, and for documents over the rewrite limit the
// offer to write what subtract or intersect keeps to a new file, which is then opened.
class ProcessLinesCommand : public QObject {
    Q_OBJECT
public:
    ProcessLinesCommand(AppDelegate& delegate, PatternLibrary& patterns);
    ~ProcessLinesCommand() override;

    // The menu action: nothing without an active document that may be rewritten as a whole.
    void showProcessLines();
    void runProcessLines(const ProcessLinesRequest& request, DocumentView* view);
    void offerStreamedSetOperation(const ProcessLinesRequests::SetOperation& operation, DocumentView* view);
    void streamSetOperation(const ProcessLinesRequests::SetOperation& operation, DocumentView* view,
                            const std::string& destination);

    // The name proposed for a streamed result: "data.csv" → "data (filtered).csv"; no path gives
    // "Result (filtered).txt".
    static std::string suggestedResultName(const std::string& path);

    ProcessLinesSheet* processLinesSheet() const { return sheet_; }

private:
    AppDelegate& delegate_;
    PatternLibrary& patterns_;
    QPointer<ProcessLinesSheet> sheet_;
};

} // namespace quorvex
