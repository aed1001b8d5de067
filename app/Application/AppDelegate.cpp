#include "Application/AppDelegate.hpp"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <filesystem>

#include "Application/CommandLineToolAlerts.hpp"
#include "Application/SingleInstance.hpp"
#include "Engine/FileIdentity.hpp"
#include "Platform/Paths.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Shell/ContentContainerView.hpp"
#include "Views/Shell/DocumentListView.hpp"

namespace quorvex {

namespace {

constexpr int windowWidth = 900;
constexpr int windowHeight = 640;
constexpr int sidebarWidth = 220;
constexpr int minimumSidebarWidth = 190;
constexpr int minimumContentWidth = 360;

bool isInUntitledFolder(const std::string& path) {
    return std::filesystem::path(path).parent_path().lexically_normal() ==
           Paths::untitledFolder().lexically_normal();
}

void showCannotOpen(const std::string& text, QWidget* parent) {
    CommandLineToolAlert alert;
    alert.style = CommandLineToolAlert::Style::warning;
    alert.title = "Cannot Open File";
    alert.text = text;
    CommandLineToolAlerts::present(alert, parent);
}

} // namespace

AppDelegate::AppDelegate() = default;

AppDelegate::~AppDelegate() {
    for (auto& document : documents_)
        if (document->index) document->index->stop();
}

void AppDelegate::launch() {
    buildWindow();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void AppDelegate::buildWindow() {
    window_ = std::make_unique<QMainWindow>();
    window_->setWindowTitle("Quorvex");
    window_->resize(windowWidth, windowHeight);

    splitView_ = new QSplitter(Qt::Horizontal, window_.get());
    splitView_->setChildrenCollapsible(false);
    splitView_->setHandleWidth(1);
    sidebar_ = new DocumentListView(splitView_);
    sidebar_->setMinimumWidth(minimumSidebarWidth);
    contentContainer_ = new ContentContainerView(splitView_);
    contentContainer_->setMinimumWidth(minimumContentWidth);
    splitView_->addWidget(sidebar_);
    splitView_->addWidget(contentContainer_);
    // Resizing the window resizes the content area and keeps the sidebar's width.
    splitView_->setStretchFactor(0, 0);
    splitView_->setStretchFactor(1, 1);
    splitView_->setSizes({sidebarWidth, windowWidth - sidebarWidth});
    window_->setCentralWidget(splitView_);

    QPointer<AppDelegate> self(this);
    sidebar_->onSelect = [self](int row) {
        if (self) self->selectDocument(row);
    };
    sidebar_->onClose = [self](int row) {
        if (self) self->closeDocument(row);
    };
    auto open = [self](const QStringList& paths) {
        if (self) self->openDocuments(paths);
    };
    sidebar_->onOpenFiles = open;
    contentContainer_->onOpenFiles = open;

    auto* openAction = new QAction("Open…", window_.get());
    openAction->setShortcut(QKeySequence::Open);
    connect(openAction, &QAction::triggered, this, &AppDelegate::openDocument);
    window_->addAction(openAction);
}

bool AppDelegate::listenForOtherInstances(const std::filesystem::path& socket) {
    if (!instanceServer_) {
        instanceServer_ = new InstanceServer(this);
        QPointer<AppDelegate> self(this);
        instanceServer_->onOpenFiles = [self](const std::vector<std::string>& paths) {
            if (!self) return;
            self->reopen();
            QStringList list;
            for (const auto& path : paths) list << QString::fromStdString(path);
            if (!list.isEmpty()) self->openDocuments(list);
        };
    }
    return instanceServer_->listen(socket);
}

void AppDelegate::reopen() {
    if (!window_) return;
    window_->show();
    window_->raise();
    window_->activateWindow();
}

Document* AppDelegate::activeDocument() const {
    if (!activeIndex_ || *activeIndex_ < 0 || *activeIndex_ >= static_cast<int>(documents_.size())) return nullptr;
    return documents_[static_cast<std::size_t>(*activeIndex_)].get();
}

DocumentView* AppDelegate::activeView() const {
    Document* document = activeDocument();
    return document ? document->view : nullptr;
}

void AppDelegate::openDocuments(const QStringList& paths) {
    QStringList absolute;
    for (const QString& path : paths) absolute << QFileInfo(path).absoluteFilePath();
    openReadyDocuments(absolute);
}

void AppDelegate::openReadyDocuments(const QStringList& paths) {
    std::optional<int> pending;
    for (const QString& path : paths) {
        std::vector<std::string> openPaths;
        for (const auto& document : documents_) openPaths.push_back(document->url);
        if (auto found = FileIdentity::firstIndex(path.toStdString(), openPaths)) {
            pending = static_cast<int>(*found);
            if (didOpenFile) didOpenFile(path.toStdString());
            continue;
        }
        auto document = makeDocument(path);
        if (!document) {
            showCannotOpen("Could not open " + QFileInfo(path).fileName().toStdString() + ".", window_.get());
            continue;
        }
        if (didOpenFile) didOpenFile(path.toStdString());
        documents_.push_back(std::move(document));
        pending = static_cast<int>(documents_.size()) - 1;
    }
    if (!pending) return;
    showSidebarList();
    sidebar_->applySelection(pending);
    selectDocument(*pending);
}

std::shared_ptr<Document> AppDelegate::makeDocument(const QString& path) {
    std::string url = path.toStdString();
    std::shared_ptr<MappedFile> file;
    try {
        file = MappedFile::open(url);
    } catch (const std::exception&) {
        return nullptr;
    }
    if (!file) return nullptr;

    auto document = std::make_shared<Document>();
    document->url = url;
    document->file = file;
    document->index = std::make_shared<LineIndex>();
    document->format = FileFormat::detect(*file);
    if (isInUntitledFolder(url)) document->untitledNumber = nextUntitledNumber();

    auto* view = new DocumentView(contentContainer_);
    view->hide();
    view->load(file, document->index, QString::fromStdString(document->displayName()));
    view->setFileFormat(document->format);
    document->view = view;

    QPointer<AppDelegate> self(this);
    std::weak_ptr<Document> weakDocument = document;
    document->index->build(file, [self, weakDocument] {
        auto document = weakDocument.lock();
        if (self && document) self->documentDidUpdate(document);
    });
    return document;
}

void AppDelegate::selectDocument(int index) {
    if (index < 0 || index >= static_cast<int>(documents_.size())) return;
    activeIndex_ = index;
    Document& document = *documents_[static_cast<std::size_t>(index)];
    contentContainer_->setActiveView(document.view);
    document.view->setFocus();
    sidebar_->applySelection(index);
    updateTitle();
}

void AppDelegate::documentDidUpdate(const std::shared_ptr<Document>& document) {
    auto position = positionOf(document.get());
    if (!position) return;
    sidebar_->reloadRow(*position);
    if (position == activeIndex_) updateTitle();
}

void AppDelegate::closeDocument(int index) {
    if (index < 0 || index >= static_cast<int>(documents_.size())) return;
    std::shared_ptr<Document> document = documents_[static_cast<std::size_t>(index)];
    // Only an untitled document with text has anything to lose until documents can be edited.
    bool asks = document->untitledNumber && document->file && document->file->size() > 0;
    if (!asks) {
        discardLeftovers(*document);
        tearDownDocument(index);
        return;
    }
    auto* prompt = new QMessageBox(QMessageBox::Warning, "Quorvex",
                                   QString::fromStdString("Save changes to " + document->displayName() + "?"),
                                   QMessageBox::NoButton, window_.get());
    prompt->setTextFormat(Qt::PlainText);
    prompt->setInformativeText("Your changes will be lost if you don't save them.");
    QPushButton* dontSave = prompt->addButton("Don't Save", QMessageBox::DestructiveRole);
    QPushButton* cancel = prompt->addButton("Cancel", QMessageBox::RejectRole);
    prompt->setDefaultButton(cancel);
    prompt->setEscapeButton(cancel);
    prompt->setWindowModality(Qt::WindowModal);
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<AppDelegate> self(this);
    std::weak_ptr<Document> weakDocument = document;
    connect(prompt, &QMessageBox::buttonClicked, this, [self, weakDocument, dontSave](QAbstractButton* button) {
        auto document = weakDocument.lock();
        if (!self || !document || button != dontSave) return;
        auto position = self->positionOf(document.get());
        if (!position) return;
        self->discardLeftovers(*document);
        self->tearDownDocument(*position);
    });
    prompt->open();
}

void AppDelegate::discardLeftovers(const Document& document) {
    if (!document.untitledNumber) return;
    std::error_code ignored;
    std::filesystem::remove(document.url, ignored);
}

void AppDelegate::tearDownDocument(int index) {
    if (index < 0 || index >= static_cast<int>(documents_.size())) return;
    std::shared_ptr<Document> document = documents_[static_cast<std::size_t>(index)];
    document->index->stop();
    documents_.erase(documents_.begin() + index);
    if (contentContainer_->activeView() == document->view) contentContainer_->setActiveView(nullptr);
    delete document->view;
    document->view = nullptr;

    showSidebarList();
    if (documents_.empty()) {
        activeIndex_.reset();
        sidebar_->applySelection(std::nullopt);
        updateTitle();
        return;
    }
    int next = std::min(index, static_cast<int>(documents_.size()) - 1);
    sidebar_->applySelection(next);
    selectDocument(next);
}

void AppDelegate::updateTitle() {
    if (!window_) return;
    Document* document = activeDocument();
    window_->setWindowTitle(document ? QString::fromStdString(document->displayName()) : QStringLiteral("Quorvex"));
    window_->setWindowFilePath(document && !document->untitledNumber ? QString::fromStdString(document->url) : QString());
}

int AppDelegate::nextUntitledNumber() const {
    for (int number = 1;; ++number) {
        bool taken = false;
        for (const auto& document : documents_) taken = taken || document->untitledNumber == number;
        if (!taken) return number;
    }
}

void AppDelegate::openDocument() {
    auto* panel = new QFileDialog(window_.get(), "Open");
    panel->setFileMode(QFileDialog::ExistingFiles);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::NonModal);
    QPointer<AppDelegate> self(this);
    connect(panel, &QFileDialog::filesSelected, this, [self](const QStringList& paths) {
        if (self) self->openDocuments(paths);
    });
    panel->show();
}

void AppDelegate::showSidebarList() { sidebar_->setDocuments(documents_); }

std::optional<int> AppDelegate::positionOf(const Document* document) const {
    for (std::size_t i = 0; i < documents_.size(); ++i)
        if (documents_[i].get() == document) return static_cast<int>(i);
    return std::nullopt;
}

} // namespace quorvex
