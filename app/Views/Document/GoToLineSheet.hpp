#pragma once

#include <QDialog>

#include <cstdint>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvex {

// The sheet that asks for a line number: "Go" (default, Return) and "Cancel" (Escape). Whoever
// opens it acts on accepted(); the sheet only collects the text.
class GoToLineSheet : public QDialog {
    Q_OBJECT
public:
    // lineCount is the number offered ("Line number (1 – lineCount)").
    GoToLineSheet(int64_t lineCount, QWidget* parent);

    QLineEdit* field() const { return field_; }
    QLabel* messageLabel() const { return messageLabel_; }
    QLabel* informativeLabel() const { return informativeLabel_; }
    QPushButton* goButton() const { return goButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

    // The line a text asks for: optional spaces and tabs around an optional sign and decimal
    // digits, nothing else (no grouping separators); none unless it is above 0.
    static std::optional<int64_t> lineNumber(const QString& text);

private:
    QLabel* messageLabel_;
    QLabel* informativeLabel_;
    QLineEdit* field_;
    QPushButton* goButton_;
    QPushButton* cancelButton_;
};

} // namespace quorvex
