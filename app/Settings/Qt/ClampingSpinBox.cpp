/*
 * Lets a number beyond the range be typed, then replaces it by the nearest bound. validate keeps
 * such text alive during typing; Qt calls fixup on it when editing ends.
 */
#include "Settings/Qt/ClampingSpinBox.hpp"

#include <algorithm>
#include <optional>

namespace quorvex {

ClampingSpinBox::ClampingSpinBox(QWidget* parent) : QSpinBox(parent) {
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    // Otherwise typing 120 would report 1, 12 and 120.
    setKeyboardTracking(false);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

std::optional<long long> ClampingSpinBox::typedNumber(const QString& text) const {
    QString digits = text;
    if (!prefix().isEmpty() && digits.startsWith(prefix())) digits.remove(0, prefix().size());
    if (!suffix().isEmpty() && digits.endsWith(suffix())) digits.chop(suffix().size());
    digits = digits.trimmed();
    bool ok = false;
    // Parsing follows the widget's locale; a number too large for long long counts as none.
    const long long number = locale().toLongLong(digits, &ok);
    if (ok) return number;
    return std::nullopt;
}

QValidator::State ClampingSpinBox::validate(QString& text, int& position) const {
    const QValidator::State state = QSpinBox::validate(text, position);
    if (state != QValidator::Invalid) return state;
    // A whole number outside the range, or a sign about to start one, is kept while typing and
    // clamped by fixup.
    const QString bare = text.trimmed();
    if (bare == locale().negativeSign() || bare == locale().positiveSign()) return QValidator::Intermediate;
    // With a maximum of 400, "500" passes as unfinished, while "5a" is still refused.
    return typedNumber(text) ? QValidator::Intermediate : QValidator::Invalid;
}

void ClampingSpinBox::fixup(QString& text) const {
    if (const auto number = typedNumber(text)) {
        // Clamped before narrowing to int, so 5000000000 cannot wrap.
        text = textFromValue(int(std::clamp<long long>(*number, minimum(), maximum())));
        text = prefix() + text + suffix();
        return;
    }
    QSpinBox::fixup(text);
}

} // namespace quorvex
