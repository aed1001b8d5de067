#pragma once

#include <optional>

#include <QSpinBox>

namespace quorvex {

// A spin box that takes any typed whole number and, when editing finishes, stores the nearest
// value in its range: typing 500 where 400 is the maximum gives 400, not the previous value (a
// plain spin box refuses the third digit). It reports a value only when editing finishes.
class ClampingSpinBox : public QSpinBox {
public:
    explicit ClampingSpinBox(QWidget* parent = nullptr);

protected:
    QValidator::State validate(QString& text, int& position) const override;
    void fixup(QString& text) const override;

private:
    // The typed number without prefix, suffix and spaces; nothing when it is not one.
    std::optional<long long> typedNumber(const QString& text) const;
};

} // namespace quorvex
