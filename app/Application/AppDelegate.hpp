#pragma once

#include <QObject>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <string>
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

    // Told the path of every file opened or selected again through openReadyDocuments.
    std::function<void(const std::string& path)> didOpenFile;

private:
    void buildWindow();
    void showSidebarList();
    std::optional<int> positionOf(const Document* document) const;
    void discardLeftovers(const Document& document);

    std::unique_ptr<QMainWindow> window_;
    QSplitter* splitView_ = nullptr;
    DocumentListView* sidebar_ = nullptr;
    ContentContainerView* contentContainer_ = nullptr;
    InstanceServer* instanceServer_ = nullptr;
    std::vector<std::shared_ptr<Document>> documents_;
    std::optional<int> activeIndex_;
};

} // namespace quorvex
