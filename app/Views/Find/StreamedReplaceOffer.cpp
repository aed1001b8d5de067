/*
 * Offers and carries out a one-pass rewrite of a document whose regex matches are too numerous to
 * apply as edits. The text functions build the alert's wording, ask turns the pressed button into
 * a Choice, and chooseDestination supplies a path when the result goes to a new file. stream does
 * the writing: it takes the application's long-job slot, passes the rule to StreamedRewriter,
 * feeds progress to the sheet and reports through the two callbacks. The functions keep no state
 * between calls, so the caller links the steps.
 */
#include "Views/Find/StreamedReplaceOffer.hpp"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <filesystem>

#include "Engine/EditedDocument.hpp"
#include "Engine/StreamedRewriter.hpp"
#include "Platform/Qt/FileNames.hpp"
#include "Views/Progress/LongJobSlot.hpp"
#include "Views/Progress/SaveProgressSheet.hpp"
#include "Platform/Qt/DisplayText.hpp"
#include "Platform/Qt/Alert.hpp"

namespace quorvex::StreamedReplaceOffer {

QString title(int64_t matchCount, bool isTruncated) {
    const QString count = DisplayText::count(matchCount);
    return count + (isTruncated ? QStringLiteral("+") : QString()) + QStringLiteral(" matches is too many to replace as edits");
}

QString informativeText(std::string_view pattern, std::string_view documentName) {
    return QStringLiteral("Quorvex can instead write the document with every match of ") + QChar(0x201C) +
           QString::fromUtf8(pattern.data(), qsizetype(pattern.size())) +
           QStringLiteral("” replaced, reading it once and holding none of it. Replacing in ") +
           QStringLiteral("the file rewrites ") + QString::fromUtf8(documentName.data(), qsizetype(documentName.size())) +
           QStringLiteral(" on disk — unsaved edits are included, but ") +
           QStringLiteral("the change cannot be undone — or the result can go to a new file.");
}

// Only the last extension is split off, so "archive.tar.gz" becomes "archive.tar (replaced).gz". A
// name ending in a bare dot, such as "notes.", yields the extension ".", which is cleared to give
// "notes (replaced)".
QString proposedFileName(const std::string& path) {
    std::filesystem::path file(path);
    std::string stem = file.stem().string();
    std::string extension = file.extension().string();
    // A name such as ".profile" has no extension, only a stem.
    if (extension == ".") extension.clear();
    return QString::fromStdString(stem + " (replaced)" + extension);
}

Choice ask(QWidget* window, const QString& title, const QString& informativeText) {
    auto alert = Alert::make(QMessageBox::Warning, title, title, informativeText, QMessageBox::NoButton, window);
    // Window modality needs a parent to block, so without a window the alert blocks the whole
    // application.
    alert->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    QPushButton* inPlace = alert->addButton(QStringLiteral("Replace in File"), QMessageBox::AcceptRole);
    QPushButton* newFile = alert->addButton(QStringLiteral("Write to New File…"), QMessageBox::ActionRole);
    alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    alert->setDefaultButton(inPlace);
    alert->exec();
    // The result comes from comparing button pointers; anything but the two writing buttons,
    // Escape included, counts as cancel.
    if (alert->clickedButton() == inPlace) return Choice::replaceInFile;
    if (alert->clickedButton() == newFile) return Choice::writeToNewFile;
    return Choice::cancel;
}

std::optional<std::string> chooseDestination(QWidget* window, const std::string& path) {
    QFileDialog panel(window);
    panel.setAcceptMode(QFileDialog::AcceptSave);
    panel.setFileMode(QFileDialog::AnyFile);
    panel.setWindowModality(Qt::WindowModal);
    panel.setDirectory(FileNames::pathText(std::filesystem::path(path).parent_path().string()));
    panel.selectFile(proposedFileName(path));
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return std::nullopt;
    return FileNames::pathBytes(FileNames::chosenPath(panel.selectedFiles().front()));
}

void stream(QWidget* window, std::shared_ptr<EditedDocument> document, const FileWriter::WriteDestination& destination,
            RegexReplacementRule rule, Success onSuccess, Failure onFailure) {
    if (!document) return;
    QString name = QFileInfo(QString::fromStdString(destination.path)).fileName();
    std::optional<LongJob> job = LongJobSlot::shared().begin(QStringLiteral("Saving ") + name + QStringLiteral("…"), window);
    if (!job) return;
    // The sheet is held weakly because progress may still arrive after it has been destroyed.
    QPointer<SaveProgressSheet> sheet = job->sheet;
    LongJob running = *job;
    StreamedRewriter::saveRegexReplacement(
        *document, std::move(rule), destination, job->cancelToken,
        [sheet](double fraction) {
            if (sheet) sheet->setProgress(fraction);
        },
        [running, onSuccess = std::move(onSuccess), onFailure = std::move(onFailure)](StreamedRewriter::CountResult result) {
            // The slot is released before either callback runs, so a callback can begin another
            // long job.
            LongJobSlot::shared().end(running);
            // A file kept beside the rewritten one is told once the rewritten one is shown.
            if (result.placed() && onSuccess) onSuccess(result.count, result.writtenFile);
            // This is not an else branch: a result can be placed and still carry an error, and
            // then both callbacks run.
            if (!result.succeeded() && onFailure) onFailure(*result.error);
        });
}

} // namespace quorvex::StreamedReplaceOffer
