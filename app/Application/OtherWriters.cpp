// Another program writing a document's file in place: the lease that keeps the text read, and
// what the window says where none could be had.
#include <sys/stat.h>

#include <QAbstractButton>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>

#include "Application/AppDelegate.hpp"
#include "Engine/EditJournal.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/FileGrowth.hpp"
#include "Platform/Qt/Alert.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Shell/DocumentListView.hpp"

namespace quorvex {

void AppDelegate::keepTextFromOtherWriters(Document& document) {
    if (!document.file) return;
    const EditedDocument* edited = document.view ? document.view->document() : nullptr;
    // A followed file shows what it holds as it grows; edits and their history read the bytes as
    // they were, whatever the file holds by then.
    const bool readsTheFile =
        !document.isFollowing || document.hasUnsavedEdits() || (edited && !edited->undoStack().isEmpty());
    if (!readsTheFile) {
        document.file->releaseLease();
        document.sampleAsRead.reset();
        return;
    }
    if (document.file->holdLease() || document.file->readsPrivateCopy()) {
        document.sampleAsRead.reset();
        return;
    }
    if (!document.sampleAsRead && !document.textMayHaveChanged)
        document.sampleAsRead = FileGrowth::sampleOf(*document.file);
}

bool AppDelegate::noteChangeUnderText(const std::shared_ptr<Document>& document) {
    if (!document->file) return false;
    const MappedFile& file = *document->file;
    struct stat info {};
    const bool sameFile = ::stat(document->url.c_str(), &info) == 0 && uint64_t(info.st_ino) == file.inode() &&
                          uint64_t(info.st_dev) == file.device();
    // Renamed over or deleted, the file the document read was not written: nothing changed under it.
    if (!sameFile) return false;
    bool bytesChanged = false; // what the document read is no longer what the file holds there
    bool textChanged = false;  // and the text shown has changed with it
    if (file.readsPrivateCopy()) {
        // The bytes read were kept aside: only whether the journal's edits still fit the file is open.
        std::shared_ptr<MappedFile> now;
        try {
            now = MappedFile::open(document->url);
        } catch (const std::exception&) {
            now = nullptr;
        }
        bytesChanged = !now || !FileGrowth::isAppend(file, *now);
    } else if (file.lostLease()) {
        bytesChanged = textChanged = true;
    } else if (document->sampleAsRead) {
        const bool appended = int64_t(info.st_size) > file.size() && FileGrowth::sampleOf(file) == *document->sampleAsRead;
        bytesChanged = textChanged = !appended;
    }
    EditedDocument* edited = document->view ? document->view->document() : nullptr;
    if (bytesChanged && edited && edited->journal()) edited->journal()->noteFileChangedUnderEdits(file);
    if (!textChanged || document->textMayHaveChanged) return textChanged;
    document->textMayHaveChanged = true;
    document->sampleAsRead.reset();
    Alert::sheet(QString::fromStdString(document->displayName() + " was changed in place by another program"),
                 QStringLiteral("Another program wrote into the file while it was open here, and the text as it "
                                "was read could not be kept aside. The text shown may no longer be what was read "
                                "from the file: it can mix in what the other program wrote. Saving asks first; "
                                "Reload from Disk shows what the file holds now."),
                 {QStringLiteral("OK")}, window_.get())
        ->open();
    return true;
}

bool AppDelegate::askBeforeSavingChangedText(const std::shared_ptr<Document>& document,
                                             const std::string& destination, SaveCompletion completion) {
    if (!document->textMayHaveChanged) return false;
    // Asked once for each save the user starts.
    if (std::exchange(document->mixedTextSaveConfirmed, std::string()) == destination) return false;
    QMessageBox* alert = Alert::sheet(
        QStringLiteral("Save the text as it is shown?"),
        QString::fromStdString("Another program changed " + document->displayName() +
                               " in place while it was open, so the text shown may mix what was read with what "
                               "that program wrote."),
        {QStringLiteral("Save Anyway"), QStringLiteral("Cancel")}, window_.get());
    QPointer<AppDelegate> self(this);
    std::weak_ptr<Document> weakDocument = document;
    connect(alert, &QMessageBox::buttonClicked, this,
            [self, weakDocument, destination, completion](QAbstractButton* button) {
                auto document = weakDocument.lock();
                const bool saving = self && document && self->positionOf(document.get()) &&
                                    Alert::title(button) == "Save Anyway";
                if (!saving) {
                    if (completion) completion(false);
                    return;
                }
                document->mixedTextSaveConfirmed = destination;
                self->performSave(document, destination, completion);
            });
    alert->open();
    return true;
}

} // namespace quorvex
