#pragma once

#include <QObject>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Application/Document.hpp"

class QMainWindow;
class QSplitter;

namespace quorvex {

class ContentContainerView;
class DocumentListView;
class DocumentView;
class InstanceServer;
class LongJobSlot;
class SaveProgressSheet;

// The application's one delegate: owns the main window and the open documents.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    AppDelegate();
    ~AppDelegate() override;

    // Builds the main window (sidebar and content area side by side) and shows it.
    void launch();
    // Takes files handed over by later starts of the application on socket.
    bool listenForOtherInstances(const std::filesystem::path& socket);

    QMainWindow* window() const { return window_.get(); }
    QSplitter* splitView() const { return splitView_; }
    DocumentListView* sidebar() const { return sidebar_; }
    ContentContainerView* contentContainer() const { return contentContainer_; }

    // The one slot for a long job and the sheet of the job that runs now (none when idle). Commands
    // that start a long job disable themselves while jobs().isBusy().
    LongJobSlot& jobs() const;
    SaveProgressSheet* saveProgressSheet() const;

    const std::vector<std::shared_ptr<Document>>& documents() const { return documents_; }
    std::optional<int> activeIndex() const { return activeIndex_; }
    Document* activeDocument() const;
    DocumentView* activeView() const;

    // Every request to open files enters here.
    void openDocuments(const QStringList& paths);
    void openReadyDocuments(const QStringList& paths);
    std::shared_ptr<Document> makeDocument(const QString& path);
    void selectDocument(int index);
    void documentDidUpdate(const std::shared_ptr<Document>& document);
    void closeDocument(int index);
    void tearDownDocument(int index);
    void updateTitle();
    int nextUntitledNumber() const;
    // File > Open…: a file chooser for several files, not blocking the window.
    void openDocument();
    // Shows the main window again and brings it to the front.
    void reopen();

    // Saving and reloading (Saving.cpp, Reload.cpp). Each command acts on the active document;
    // its can… function says whether the command is available now.
    using SaveCompletion = std::function<void(bool written)>;
    void save();
    void saveAs();
    void reloadActiveFromDisk();
    bool canSave() const;
    bool canSaveAs() const;
    bool canReloadFromDisk() const;
    // Asks for a destination for an untitled document and saves there.
    void saveUntitled(const std::shared_ptr<Document>& document, SaveCompletion completion = {});
    // The streamed save behind the progress sheet; completion (once, on the main thread) says
    // whether the file was written.
    void performSave(const std::shared_ptr<Document>& document, const std::string& destination,
                     SaveCompletion completion = {});
    // The alert for a save over a file that changed on disk under unsaved edits.
    void presentDiskChangeConflict(const std::shared_ptr<Document>& document);
    // The one path that maps a document's file again; false (after an alert) when the file
    // cannot be mapped, which leaves the document as it was.
    bool reload(const std::shared_ptr<Document>& document, const std::string& path, bool preserveScroll,
                bool inheritingHistory);
    // Marks the document changed on disk (the watcher's report).
    void fileDidChangeOnDisk(const std::shared_ptr<Document>& document);
    // Whether the file at the document's path is another file, or was written, since it was mapped.
    static bool fileChangedSinceMapped(const Document& document);
    // The name proposed when an untitled document is saved.
    std::string suggestedFileName(const Document& document) const;
    bool isRunningJob() const;
    std::shared_ptr<Document> sharedDocument(const Document* document) const;

private:
    void buildWindow();
    void showSidebarList();
    std::optional<int> positionOf(const Document* document) const;
    void discardLeftovers(const Document& document);
    // The active document when Save or Save As goes on with it: an untitled one is handed to the
    // save panel here, and one without unsaved edits is left alone.
    std::shared_ptr<Document> documentToSave();
    void finishSave(const std::shared_ptr<Document>& document, const std::string& destination, bool succeeded);
    void moveUntitled(const std::shared_ptr<Document>& document, const std::string& destination);
    void startWatching(const std::shared_ptr<Document>& document);
    void showSaveFailed(const std::string& text);

    std::unique_ptr<QMainWindow> window_;
    QSplitter* splitView_ = nullptr;
    DocumentListView* sidebar_ = nullptr;
    ContentContainerView* contentContainer_ = nullptr;
    InstanceServer* instanceServer_ = nullptr;
    std::vector<std::shared_ptr<Document>> documents_;
    std::optional<int> activeIndex_;
};

} // namespace quorvex
