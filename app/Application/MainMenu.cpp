#include "Application/MainMenu.hpp"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <algorithm>

#include "Application/AppDelegate.hpp"
#include "Patterns/PatternLibrary.hpp"
#include "Platform/Paths.hpp"
#include "Settings/AppSettings.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Patterns/PatternLibraryWindow.hpp"
#include "Views/Progress/LongJobSlot.hpp"

namespace quorvex {

namespace {

// Menu texts treat "&" as a mnemonic marker; names from files show it as written.
QString menuText(const QString& name) {
    QString text = name;
    return text.replace('&', "&&");
}

} // namespace

MainMenu::MainMenu(AppDelegate& delegate, MenuServices services)
    : delegate_(delegate), services_(std::move(services)) {
    build();
    validate();
    // A chord is matched only against enabled items, so the states are brought up to date
    // before each one is looked up.
    qApp->installEventFilter(this);
}

MainMenu::~MainMenu() { qApp->removeEventFilter(this); }

QMenuBar* MainMenu::menuBar() const { return delegate_.window()->menuBar(); }

QMenu* MainMenu::addMenu(QMenuBar* bar, const QString& title) {
    QMenu* menu = bar->addMenu(title);
    menu->setToolTipsVisible(true);
    connect(menu, &QMenu::aboutToShow, this, &MainMenu::validate);
    return menu;
}

QMenu* MainMenu::addSubmenu(QMenu* parent, const QString& title) {
    QMenu* menu = parent->addMenu(title);
    menu->setToolTipsVisible(true);
    return menu;
}

QAction* MainMenu::add(QMenu* menu, const QString& title, MenuAction action, std::function<void()> command,
                       std::optional<MenuCommand> chord) {
    QAction* item = menu->addAction(title);
    if (chord)
        if (auto key = menuChord(*chord)) item->setShortcut(QKeySequence(*key));
    connect(item, &QAction::triggered, this, [command = std::move(command)] { command(); });
    validated_.emplace_back(item, action);
    return item;
}

void MainMenu::build() {
    QMenuBar* bar = menuBar();
    AppDelegate* delegate = &delegate_;

    QMenu* file = addMenu(bar, "&File");
    add(file, "New", MenuAction::newDocument, [delegate] { delegate->newDocument(); }, MenuCommand::newDocument);
    add(file, "Open\u2026", MenuAction::openDocument, [delegate] { delegate->openDocument(); },
        MenuCommand::openDocument);
    openRecentMenu_ = addSubmenu(file, "Open Recent");
    connect(openRecentMenu_, &QMenu::aboutToShow, this, &MainMenu::populateOpenRecentMenu);
    populateOpenRecentMenu();
    file->addSeparator();
    add(file, "Close", MenuAction::closeDocument, [delegate] { delegate->closeActiveDocument(); },
        MenuCommand::closeDocument);
    file->addSeparator();
    auto quit = services_.quit ? services_.quit : [delegate] { delegate->requestQuit(); };
    add(file, "Quit Quorvex", MenuAction::quit, quit, MenuCommand::quit)->setMenuRole(QAction::QuitRole);

    if (services_.showSettings) {
        QMenu* edit = addMenu(bar, "&Edit");
        QAction* settings = add(edit, "Settings\u2026", MenuAction::showSettings, services_.showSettings,
                                MenuCommand::showSettings);
        settings->setMenuRole(QAction::PreferencesRole);
    }

    {
        QMenu* view = addMenu(bar, "&View");
        // The sizes are the application's: the commands work without a document, though their items
        // are enabled only with one.
        add(view, "Zoom In", MenuAction::zoomIn, [this] { zoom(+1); }, MenuCommand::zoomIn);
        add(view, "Zoom Out", MenuAction::zoomOut, [this] { zoom(-1); }, MenuCommand::zoomOut);
        add(view, "Actual Size", MenuAction::actualSize,
            [this] { delegate_.settings().setFontSize(AppSettings::defaultFontSize); }, MenuCommand::actualSize);
        view->addSeparator();
        QAction* invisibles = add(view, "Invisibles", MenuAction::toggleInvisibles, [this] {
            delegate_.settings().setShowsInvisibles(!delegate_.settings().showsInvisibles());
        }, MenuCommand::toggleInvisibles);
        invisibles->setCheckable(true);
    }

    if (services_.patterns) {
        QMenu* find = addMenu(bar, "F&ind");
        savedPatternsMenu_ = addSubmenu(find, "Saved Patterns");
        connect(savedPatternsMenu_, &QMenu::aboutToShow, this, &MainMenu::populateSavedPatternsMenu);
        populateSavedPatternsMenu();
    }

    windowMenu_ = addMenu(bar, "&Window");
    connect(windowMenu_, &QMenu::aboutToShow, this, &MainMenu::populateWindowMenu);
    populateWindowMenu();

    QMenu* help = addMenu(bar, "&Help");
    if (services_.checkForUpdates) add(help, "Check for Updates\u2026", MenuAction::checkForUpdates, services_.checkForUpdates);
    if (services_.installCommandLineTool)
        add(help, "Install Command Line Tool\u2026", MenuAction::installCommandLineTool,
            [this] { services_.installCommandLineTool(delegate_.window()); });
    if (!help->isEmpty()) help->addSeparator();
    QAction* about = add(help, "About Quorvex", MenuAction::showAbout, [this] { showAbout(); });
    about->setMenuRole(QAction::AboutRole);
    // A bar added to a window that is already shown stays hidden until shown itself.
    bar->show();
}

MenuState MainMenu::state() const {
    MenuState state;
    state.documentCount = static_cast<int>(delegate_.documents().size());
    if (Document* document = delegate_.activeDocument()) {
        state.hasDocument = true;
        state.hasView = document->view != nullptr;
        state.isUntitled = document->untitledNumber.has_value();
        state.isFollowing = document->isFollowing;
        if (document->view) state.hasUnsavedEdits = document->view->hasUnsavedEdits();
    }
    state.isJobRunning = delegate_.jobs().isBusy();
    state.showsInvisibles = delegate_.settings().showsInvisibles();
    return state;
}

void MainMenu::validate() {
    const MenuState current = state();
    std::erase_if(validated_, [](const auto& entry) { return entry.first.isNull(); });
    for (auto& [item, action] : validated_) {
        MenuItemState itemState = validateMenuItem(action, current);
        item->setEnabled(itemState.enabled);
        if (item->isCheckable()) item->setChecked(itemState.checked);
    }
}

bool MainMenu::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) validate();
    return QObject::eventFilter(watched, event);
}

void MainMenu::populateOpenRecentMenu() {
    QMenu* menu = openRecentMenu_;
    menu->clear();
    const QStringList paths = delegate_.recentDocumentPaths();
    AppDelegate* delegate = &delegate_;
    for (const QString& location : paths) {
        QAction* item = menu->addAction(menuText(QFileInfo(location).fileName()));
        item->setToolTip(location);
        item->setData(location);
        connect(item, &QAction::triggered, this, [delegate, location] { delegate->openDocuments({location}); });
    }
    if (paths.isEmpty()) menu->addAction("No Recent Files")->setEnabled(false);
    menu->addSeparator();
    QAction* clear = menu->addAction("Clear Menu");
    clear->setEnabled(!paths.isEmpty());
    connect(clear, &QAction::triggered, this, [delegate] { delegate->clearRecentDocuments(); });
}

void MainMenu::populateSavedPatternsMenu() {
    QMenu* menu = savedPatternsMenu_;
    menu->clear();
    connect(menu->addAction("Manage Saved Patterns\u2026"), &QAction::triggered, this, &MainMenu::showPatternLibrary);
    QAction* iCloud = menu->addAction("Keep in iCloud Drive");
    iCloud->setCheckable(true);
    iCloud->setChecked(services_.patterns->isKeptInICloud());
    const bool available = PatternLibrary::iCloudFileURL(Paths::homeFolder()).has_value();
    iCloud->setEnabled(available);
    iCloud->setToolTip(available
                           ? "Keep the saved patterns in iCloud Drive, so every Mac signed in to iCloud shares them."
                           : "iCloud Drive is not turned on in System Settings.");
    connect(iCloud, &QAction::triggered, this, &MainMenu::togglePatternsInICloud);
}

void MainMenu::populateWindowMenu() {
    QMenu* menu = windowMenu_;
    menu->clear();
    const auto& documents = delegate_.documents();
    AppDelegate* delegate = &delegate_;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        QAction* item = menu->addAction(menuText(QString::fromStdString(documents[i]->displayName())));
        item->setCheckable(true);
        item->setChecked(delegate_.activeIndex() == static_cast<int>(i));
        if (!documents[i]->untitledNumber) item->setToolTip(QString::fromStdString(documents[i]->url));
        std::weak_ptr<Document> weak = documents[i];
        connect(item, &QAction::triggered, this, [delegate, weak] {
            auto document = weak.lock();
            const auto& open = delegate->documents();
            auto found = std::find(open.begin(), open.end(), document);
            if (document && found != open.end()) delegate->selectDocument(static_cast<int>(found - open.begin()));
        });
    }
    if (documents.empty()) menu->addAction("No Documents")->setEnabled(false);
}

void MainMenu::zoom(double step) {
    AppSettings& settings = delegate_.settings();
    settings.setFontSize(std::clamp(settings.fontSize() + step, AppSettings::minimumFontSize, AppSettings::maximumFontSize));
}

void MainMenu::showPatternLibrary() {
    if (!services_.patterns) return;
    if (!patternLibraryWindow_) {
        patternLibraryWindow_ = std::make_unique<PatternLibraryWindow>(*services_.patterns);
        patternLibraryWindow_->autosaveFrame(delegate_.defaults());
    }
    patternLibraryWindow_->reloadLocation();
    QWidget* window = patternLibraryWindow_->window();
    window->show();
    window->raise();
    window->activateWindow();
}

void MainMenu::togglePatternsInICloud() {
    PatternLibrary& library = *services_.patterns;
    try {
        library.setKeptInICloud(!library.isKeptInICloud());
    } catch (const PatternLibraryError& error) {
        showAlert("The saved patterns could not be moved.", QString::fromStdString(error.what()), true);
    }
}

void MainMenu::showAlert(const QString& title, const QString& text, bool windowModal) {
    auto* alert = new QMessageBox(QMessageBox::Warning, "Quorvex", title, QMessageBox::Ok, delegate_.window());
    alert->setTextFormat(Qt::PlainText);
    alert->setInformativeText(text);
    alert->setWindowModality(windowModal ? Qt::WindowModal : Qt::ApplicationModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->open();
}

void MainMenu::showAbout() {
    if (!aboutPanel_) {
        aboutPanel_ = new QMessageBox(QMessageBox::NoIcon, "About Quorvex", QString(), QMessageBox::Ok, delegate_.window());
        aboutPanel_->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
        aboutPanel_->setTextFormat(Qt::RichText);
        aboutPanel_->setText(QStringLiteral("<b>Quorvex</b><br>Version %1<br><br>"
                                            "<a href=\"%2\" style=\"font-size: 11pt\">%2</a>")
                                 .arg(QUORVEX_VERSION, productPage));
        aboutPanel_->setTextInteractionFlags(Qt::TextBrowserInteraction);
        for (QLabel* label : aboutPanel_->findChildren<QLabel*>()) label->setOpenExternalLinks(true);
        aboutPanel_->setWindowModality(Qt::NonModal);
        aboutPanel_->setAttribute(Qt::WA_DeleteOnClose);
    }
    aboutPanel_->show();
    aboutPanel_->raise();
    aboutPanel_->activateWindow();
}

} // namespace quorvex
