#pragma once

#include <QDialog>

#include <functional>
#include <optional>

#include "CSV/CSVDialect.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvex {

// Asks how the lines of a file split into columns, proposing a dialect: a delimiter (with a field
// for any other character), a quote and whether the first row is a header. Shown as a sheet on
// the document's window.
class CSVStructurePrompt : public QDialog {
    Q_OBJECT
public:
    explicit CSVStructurePrompt(const CSVDialect& proposed, QWidget* parent = nullptr);

    // Shows a prompt on window; completion gets the confirmed dialect, or none for Cancel.
    static CSVStructurePrompt* present(const CSVDialect& proposed, QWidget* window,
                                       std::function<void(std::optional<CSVDialect>)> completion);

    // The dialect the controls describe now.
    CSVDialect dialect() const;

    QLabel* messageLabel() const { return messageLabel_; }
    QLabel* informativeLabel() const { return informativeLabel_; }
    QComboBox* delimiterPopUp() const { return delimiterPopUp_; }
    QLineEdit* customDelimiterField() const { return customDelimiterField_; }
    QComboBox* quotePopUp() const { return quotePopUp_; }
    QCheckBox* headerCheckbox() const { return headerCheckbox_; }
    QPushButton* showColumnsButton() const { return showColumnsButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

private:
    void load(const CSVDialect& dialect);
    void delimiterChanged();

    CSVDialect proposed_;
    QLabel* messageLabel_;
    QLabel* informativeLabel_;
    QComboBox* delimiterPopUp_;
    QLineEdit* customDelimiterField_;
    QComboBox* quotePopUp_;
    QCheckBox* headerCheckbox_;
    QPushButton* showColumnsButton_;
    QPushButton* cancelButton_;
};

} // namespace quorvex
