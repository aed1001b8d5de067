#include "Views/Progress/LongJobSlot.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <utility>

#include "Platform/Qt/DivertedKeys.hpp"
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
    if (window) {
        sheet->begin();
        // Keys the server still aims at the window the sheet now blocks are the sheet's, as are
        // those it aims at the sheet: all go to the sheet in the order they were typed.
        QPointer<SaveProgressSheet> keeper(sheet);
        diversion_ = DivertedKeys::shared().divert({window->window()->winId(), sheet->winId()}, [keeper](QKeyEvent& key) {
            if (keeper) QApplication::sendEvent(keeper, &key);
        });
    }
    current_ = LongJob{nextId_++, sheet, token};
    emit busyChanged(true);
    return current_;
}

void LongJobSlot::end(const LongJob& job) {
    if (!current_ || current_->id != job.id) return;
    // The keys typed into the sheet, then those typed before the window has the keyboard again.
    struct HandOver {
        QPointer<QWidget> owner;
        std::vector<std::unique_ptr<QKeyEvent>> typed;
        void give(QKeyEvent& key) const {
            if (owner && owner->isVisible() && owner->isEnabled()) QApplication::sendEvent(owner, &key);
        }
    };
    auto handOver = std::make_shared<HandOver>();
    handOver->owner = std::exchange(keyboardOwner_, nullptr);
    uint64_t diversion = 0;
    WId sheetWindow = 0;
    if (SaveProgressSheet* sheet = current_->sheet) {
        handOver->typed = sheet->takeTypedKeys();
        QWidget* covered = sheet->parentWidget();
        // The sheet has the keyboard, or may have it: the server can hand it over after the
        // application last heard where it is, as when the job ends at once.
        const QWidget* active = QApplication::activeWindow();
        const bool hadKeyboard = sheet->isActiveWindow() ||
                                 (coveredHadKeyboard_ && covered && (!active || active == covered->window()));
        if (sheet->isVisible() && covered) {
            sheetWindow = sheet->winId();
            diversion = DivertedKeys::shared().divert({covered->window()->winId(), sheetWindow}, [handOver](QKeyEvent& key) {
                handOver->typed.emplace_back(key.clone());
            });
        }
        sheet->end();
        sheet->deleteLater();
        // The keyboard goes back to the window the sheet covered; without a window manager the
        // server would leave it on the root window, where the window's shortcuts never see a key.
        if (hadKeyboard && covered && covered->isVisible()) covered->window()->activateWindow();
    }
    if (!diversion) DivertedKeys::shared().stop(diversion_);
    current_.reset();
    emit busyChanged(false);
    if (handOver->typed.empty() && !DivertedKeys::shared().isDiverting(diversion)) return;
    // After the caller has applied the job's result (a sort's rows), so the keys act on it.
    QMetaObject::invokeMethod(this, [handOver, diversion, sheetWindow] {
        for (const auto& key : std::exchange(handOver->typed, {})) handOver->give(*key);
        // Keys the server still aims at the sheet, until the window has the keyboard again, go
        // straight to where the others went.
        if (DivertedKeys::shared().isDiverting(diversion))
            DivertedKeys::shared().divert({sheetWindow}, [handOver](QKeyEvent& key) { handOver->give(key); }, true);
    }, Qt::QueuedConnection);
}

} // namespace quorvex
