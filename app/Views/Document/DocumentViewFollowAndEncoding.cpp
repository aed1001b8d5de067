// What the document view does for a followed file that grew and for text its encoding cannot
// hold, and whether its document may be followed or converted to UTF-8.
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "Engine/AddBuffer.hpp"
#include "Engine/EditJournal.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/LineIndex.hpp"
#include "Engine/UndoStack.hpp"
#include "Search/EditModel.hpp"
#include "Storage/MappedFile.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Find/FindBar.hpp"
#include "Views/Find/FindController.hpp"
#include "Views/Viewport/ViewportView.hpp"
#include "Platform/Qt/Alert.hpp"

namespace quorvex {

// Following ends in adoptGrownFile, which builds a document with a new add buffer and undo stack,
// so edits held in the piece table would not carry over. Edits or an active rule therefore rule it
// out, while a view with no document may follow.
bool DocumentView::canFollow() const {
    if (editModel_->rule()) return false;
    EditedDocument* edited = document();
    return !edited || !edited->pieceTable().hasEdits();
}

// An unset encoding equals neither value, so the answer is false until textEncoding holds one of
// the two.
bool DocumentView::canConvertToUTF8() const {
    if (!fileFormat_ || !document() || editModel_->rule()) return false;
    const std::optional<TextEncoding> encoding = fileFormat_->textEncoding;
    return encoding == TextEncoding::windows1252 || encoding == TextEncoding::latin1;
}

void DocumentView::explainUnrepresentableText(const std::u16string& text) {
    // A hidden view returns before the flag is set, so a later attempt can still explain.
    if (hasExplainedUnrepresentableText_ || !isVisible()) return;
    const TextEncoding encoding = fileFormat_ && fileFormat_->textEncoding ? *fileFormat_->textEncoding : TextEncoding(TextEncoding::utf8);
    const std::optional<std::u16string> character = encoding.firstUnrepresentableCharacter(text);
    if (!character) return;
    // Set only once a character is found, so text that fits does not use up the single
    // explanation.
    hasExplainedUnrepresentableText_ = true;
    const QString name = QString::fromUtf8(encoding.displayName().data(), qsizetype(encoding.displayName().size()));
    // The pointer is released because WA_DeleteOnClose below makes the alert delete itself when
    // closed.
    QMessageBox* alert =
        Alert::make(QMessageBox::Warning, QStringLiteral("Quorvex"),
                    QStringLiteral("\u201C") + QString::fromStdU16String(*character) +
                        QStringLiteral("\u201D can\u2019t be written in ") + name,
                    QStringLiteral("This document is in ") + name +
                        QStringLiteral(", which has no way to represent this character, so it was not "
                                       "inserted. Converting the document to UTF-8 lets it hold any character."),
                    QMessageBox::NoButton, window())
            .release();
    alert->setDefaultButton(alert->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole));
    QPushButton* convert = alert->addButton(QStringLiteral("Convert to UTF-8\u2026"), QMessageBox::ActionRole);
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<DocumentView> self(this);
    connect(alert, &QMessageBox::buttonClicked, this, [self, convert](QAbstractButton* button) {
        if (self && button == convert && self->onOfferConversionToUTF8) self->onOfferConversionToUTF8();
    });
    // open() returns at once; the buttonClicked handler gets the answer later, when the view may
    // already be gone.
    alert->open();
}

void DocumentView::adoptGrownFile(std::shared_ptr<MappedFile> file, std::shared_ptr<LineIndex> index, bool pinToEnd) {
    // The journal is fetched first and held by shared pointer, because replacing the document
    // below may drop the old one that shares it.
    std::shared_ptr<EditJournal> journal;
    if (EditedDocument* shown = document()) journal = shown->sharedJournal();
    auto addBuffer = std::make_shared<AddBuffer>(AddBuffer::defaultSpillThreshold, AddBuffer::defaultSpillDirectory());
    // The file is copied here, not moved, since mappedFile_ still takes it below.
    auto grown = std::make_shared<EditedDocument>(file, editModel_, std::move(index), addBuffer,
                                                  std::make_shared<UndoStack>());
    grown->attachJournal(journal);
    mappedFile_ = std::move(file);
    viewport_->model().replaceDocumentKeepingPosition(grown);
    // The baseline names the grown file and the new document's add buffer, so this must follow the
    // assignment to mappedFile_.
    if (journal) journal->setBaseline(*mappedFile_, addBuffer.get());
    setFileFormat(fileFormat_);
    // The last row is read after the replacement, so it belongs to the grown file; the scroller is
    // synced after the jump to pick up the final position.
    if (pinToEnd) viewport_->model().setScrollRow(viewport_->model().maxScrollRow());
    syncScroller();
    find_->documentGrew();
    // Counts of the shorter file no longer hold.
    infoPaneDocumentWasLoaded();
    updateStatusBar();
    viewport_->update();
}

} // namespace quorvex
