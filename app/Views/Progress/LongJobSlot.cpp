#include "Views/Progress/LongJobSlot.hpp"

#include <QWidget>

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
    if (window) sheet->begin();
    current_ = LongJob{nextId_++, sheet, token};
    emit busyChanged(true);
    return current_;
}

void LongJobSlot::end(const LongJob& job) {
    if (!current_ || current_->id != job.id) return;
    if (SaveProgressSheet* sheet = current_->sheet) {
        sheet->end();
        sheet->deleteLater();
    }
    current_.reset();
    emit busyChanged(false);
}

} // namespace quorvex
