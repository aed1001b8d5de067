#include "Settings/Qt/SettingsWindowController.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLayout>
#include <QScreen>
#include <QTabBar>
#include <QVBoxLayout>

#include "Settings/Qt/EditorFont.hpp"
#include "Settings/Qt/FormattingSettingsView.hpp"
#include "Settings/Qt/SettingsView.hpp"
#include "Settings/UserDefaults.hpp"
#include "Platform/Qt/WindowClosing.hpp"

namespace quorvex {

SettingsWindowController::SettingsWindowController(AppSettings& settings, UpdateSettings& updates,
                                                   UserDefaults& defaults)
    : defaults_(defaults), window_(std::make_unique<QWidget>(nullptr, Qt::Window | Qt::CustomizeWindowHint |
                                                                          Qt::WindowTitleHint |
                                                                          Qt::WindowCloseButtonHint)) {
    window_->setObjectName("settingsWindow");
    auto* layout = new QVBoxLayout(window_.get());
    // The window always has the size of the pane shown: the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    tabBar_ = new QTabBar;
    tabBar_->setObjectName("settingsTabs");
    tabBar_->setExpanding(false);
    tabBar_->setDrawBase(true);
    tabBar_->addTab(QIcon::fromTheme("preferences-system"), "General");
    tabBar_->addTab(QIcon::fromTheme("format-justify-left"), "Formatting");
    layout->addWidget(tabBar_, 0, Qt::AlignHCenter);

    // The families are measured once per window, not on every drawing of the pane.
    general_ = new SettingsView(settings, updates, EditorFont::monospacedFamilies());
    general_->setObjectName("generalPane");
    formatting_ = new FormattingSettingsView(settings);
    formatting_->setObjectName("formattingPane");
    layout->addWidget(general_);
    layout->addWidget(formatting_);

    connect(tabBar_, &QTabBar::currentChanged, this, &SettingsWindowController::selectPane);
    selectPane(0);
    closeOnWindowClosingChords(window_.get());
    window_->installEventFilter(this);
}

SettingsWindowController::~SettingsWindowController() {
    // Quitting with the window open: it goes without a hide, so its place is kept here.
    if (window_->isVisible()) rememberPosition();
    window_->removeEventFilter(this);
}

void SettingsWindowController::selectPane(int index) {
    // The window takes the new pane's size at once; a resize keeps the top-left corner.
    general_->setVisible(index == 0);
    formatting_->setVisible(index == 1);
    window_->setWindowTitle(tabBar_->tabText(index));
    window_->layout()->activate();
}

void SettingsWindowController::showWindow() {
    if (!placed_) {
        placeWindow();
        placed_ = true;
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void SettingsWindowController::placeWindow() {
    window_->layout()->activate();
    const auto stored = defaults_.arrayValue(frameKey);
    if (stored && stored->size() == 2 && (*stored)[0].is_number_integer() && (*stored)[1].is_number_integer()) {
        const QPoint position((*stored)[0].get<int>(), (*stored)[1].get<int>());
        // Only a position on a screen that is still there.
        if (QGuiApplication::screenAt(position + QPoint(20, 20))) {
            window_->move(position);
            return;
        }
    }
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), window_->sizeHint());
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
}

void SettingsWindowController::rememberPosition() {
    const QPoint position = window_->pos();
    defaults_.setObject(frameKey, UserDefaults::Value::array({position.x(), position.y()}));
}

bool SettingsWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_.get() && event->type() == QEvent::Hide) rememberPosition();
    return QObject::eventFilter(watched, event);
}

} // namespace quorvex
