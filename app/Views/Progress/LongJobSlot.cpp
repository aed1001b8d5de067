#include "Views/Progress/LongJobSlot.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <utility>

#include "Platform/Qt/SystemBeep.hpp"

namespace quorvex {

LongJobSlot& LongJobSlot::shared() {
    static LongJobSlot slot;
    return slot;
}

std::optional<LongJob> LongJobSlot::begin(const QString& title, QWidget* window) {
    if (current_) {
        SystemBeep::play();
        return std::nullopt;
    }
    auto token = std::make_shared<CancelToken>();
    auto* sheet = new SaveProgressSheet(title, window ? window->window() : nullptr);
    std::weak_ptr<CancelToken> weakToken = token;
    sheet->onCancel = [weakToken] {
        if (auto token = weakToken.lock()) token->cancel();
    };
    sheet->setProgress(0);
    keyboardOwner_ = QApplication::focusWidget();
    coveredHadKeyboard_ = window && window->window()->isActiveWindow();
    if (window) sheet->begin();
    current_ = LongJob{nextId_++, sheet, token};
    emit busyChanged(true);
    return current_;
}

void LongJobSlot::end(const LongJob& job) {
    if (!current_ || current_->id != job.id) return;
    std::vector<std::unique_ptr<QKeyEvent>> typed;
    if (SaveProgressSheet* sheet = current_->sheet) {
        typed = sheet->takeTypedKeys();
        QWidget* covered = sheet->parentWidget();
        // The sheet has the keyboard, or may have it: the server can hand it over after the
        // application last heard where it is, as when the job ends at once.
        const QWidget* active = QApplication::activeWindow();
        const bool hadKeyboard = sheet->isActiveWindow() ||
                                 (coveredHadKeyboard_ && covered && (!active || active == covered->window()));
        sheet->end();
        sheet->deleteLater();
        // The keyboard goes back to the window the sheet covered; without a window manager the
        // server would leave it on the root window, where the window's shortcuts never see a key.
        if (hadKeyboard && covered && covered->isVisible()) covered->window()->activateWindow();
    }
    current_.reset();
    emit busyChanged(false);
    if (typed.empty()) return;
    // After the caller has applied the job's result (a sort's rows), so the keys act on it.
    QMetaObject::invokeMethod(this, [owner = std::exchange(keyboardOwner_, nullptr), typed = std::move(typed)] {
        for (const auto& key : typed)
            if (owner && owner->isVisible() && owner->isEnabled()) QApplication::sendEvent(owner, key.get());
    }, Qt::QueuedConnection);
}

} // namespace quorvex
