// Replace All with an expression that has more matches than are replaced as edits: the offer of
// one streamed pass over the document, into its own file or a new one, and what follows it.
#include <QPointer>

#include <filesystem>

#include "Application/AppDelegate.hpp"
#include "Engine/EditJournal.hpp"
#include "Engine/EditedDocument.hpp"
#include "Platform/Qt/FileNames.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Find/FindController.hpp"
#include "Views/Find/StreamedReplaceOffer.hpp"
#include "Platform/Qt/DisplayText.hpp"
#include "Views/Viewport/ViewportView.hpp"

#include <QMainWindow>

namespace quorvex {

void AppDelegate::offerStreamedRegexReplace(const RegexReplacementRule& rule, int64_t matchCount, bool isTruncated,
                                            DocumentView* view) {
    std::shared_ptr<Document> document;
    for (const auto& each : documents()) {
        if (each->view == view) document = each;
    }
    if (!document) return;
    auto choice = StreamedReplaceOffer::ask(window(), StreamedReplaceOffer::title(matchCount, isTruncated),
                                            StreamedReplaceOffer::informativeText(rule.pattern, document->displayName()));
    if (choice == StreamedReplaceOffer::Choice::replaceInFile) {
        streamRegexReplace(rule, document, document->url, true);
    } else if (choice == StreamedReplaceOffer::Choice::writeToNewFile) {
        std::optional<std::string> destination = StreamedReplaceOffer::chooseDestination(window(), document->url);
        if (!destination) return;
        std::error_code error;
        bool same = std::filesystem::equivalent(*destination, document->url, error);
        streamRegexReplace(rule, document, *destination, same);
    }
}

void AppDelegate::streamRegexReplace(const RegexReplacementRule& rule, const std::shared_ptr<Document>& document,
                                     const std::string& destination, bool reloading) {
    if (!document->view || presentConflictBeforeWriting(destination)) return;
    // The document is read after a paste under way landed; written into its own file, nothing
    // else applies to it until the file is mapped again.
    std::shared_ptr<DocumentJob> basis =
        reloading ? beginFileWrite(*document, nullptr) : document->view->viewport()->model().jobs().begin();
    std::shared_ptr<EditedDocument> edited = document->view->viewport()->model().sharedDocument();
    if (!edited) return;
    QPointer<AppDelegate> self(this);
    std::weak_ptr<Document> weakDocument = document;
    StreamedReplaceOffer::stream(window(), edited, checkedDestination(destination), rule, [self, weakDocument, destination, reloading, basis](int64_t replaced, const WrittenFile& written) {
        auto document = weakDocument.lock();
        if (!self) return;
        if (!reloading) {
            basis->end();
            self->openDocuments({FileNames::pathText(destination)});
            return;
        }
        const bool mapping = self->mayMapWrittenFile(*basis);
        basis->end();
        if (!mapping || !document || !document->view) return;
        // The rewritten file holds the edits; their journal has nothing left to recover.
        if (EditedDocument* shown = document->view->document(); shown && shown->journal()) shown->journal()->discard();
        if (!self->reload(document, destination, true, false, written)) return;
        const QString count = DisplayText::count(replaced);
        document->view->find().findBar().showReplaceStatus(count + QStringLiteral(" replaced"));
    }, [self, weakDocument, destination, basis](const FileWriter::WriteError& error) {
        basis->end();
        auto document = weakDocument.lock();
        if (self && document && self->positionOf(document.get())) self->presentWriteFailure(document, destination, error);
    });
}

} // namespace quorvex
