#include "Application/ProcessLinesCommand.hpp"

#include <QMainWindow>
#include <filesystem>

#include "Application/AppDelegate.hpp"
#include "Application/CompareDocuments.hpp"
#include "Application/ProcessLinesFailure.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Document/LineRewrites.hpp"
#include "Views/Find/FindController.hpp"
#include "Views/ProcessLines/ProcessLinesSheet.hpp"
#include "Views/Viewport/ViewportView.hpp"

namespace fs = std::filesystem;

namespace quorvex {

namespace {

bool isRewritable(DocumentView* view) {
    return view && view->document() && view->viewport()->editor().isWholeDocumentReplacementAllowed();
}

} // namespace

ProcessLinesCommand::ProcessLinesCommand(AppDelegate& delegate, PatternLibrary& patterns)
    : delegate_(delegate), patterns_(patterns) {}

ProcessLinesCommand::~ProcessLinesCommand() { delete sheet_.data(); }

std::string ProcessLinesCommand::suggestedResultName(const std::string& path) {
    const fs::path name = fs::path(path.empty() ? "Result.txt" : path).filename();
    return name.stem().string() + " (filtered)" + name.extension().string();
}

void ProcessLinesCommand::showProcessLines() {
    DocumentView* view = delegate_.activeView();
    if (!isRewritable(view) || sheet_) return;
    view->leaveMarkdownPreview();
    auto* sheet = new ProcessLinesSheet(&patterns_, delegate_.window());
    sheet->sampleText = view->find().sampleText(1500, 12);
    sheet_ = sheet;
    QPointer<ProcessLinesCommand> self(this);
    QPointer<DocumentView> target(view);
    sheet->present(documentLineLists(delegate_, view),
                   [self, target, sheet](std::optional<ProcessLinesRequest> request) {
                       sheet->deleteLater();
                       if (!self) return;
                       self->sheet_ = nullptr;
                       if (request && target) self->runProcessLines(*request, target);
                   });
}

void ProcessLinesCommand::runProcessLines(const ProcessLinesRequest& request, DocumentView* view) {
    QPointer<ProcessLinesCommand> self(this);
    auto completion = [self](const LineRewriteResult& result) {
        if (!self) return;
        if (result.succeeded()) return self->delegate_.updateTitle();
        presentProcessLinesFailure(self->delegate_.window(), ProcessLinesFailure::from(result.error));
    };
    if (auto* operation = std::get_if<ProcessLinesRequests::Operation>(&request))
        return view->processLines(operation->operation, completion);
    const auto& set = std::get<ProcessLinesRequests::SetOperation>(request);
    view->processSetOperation(set.kind, set.other, set.options, completion);
}

} // namespace quorvex
