#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Editing/OtherLineList.hpp"
#include "Editing/ProcessLinesRequest.hpp"
#include "Views/Patterns/PatternAssistantSheet.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvex {

class PatternAssistantSheet;
class PatternLibrary;

// The sheet of Process Lines: an operation, its text, pattern or key, the other list of a set
// operation (an open document or a chosen file), saved patterns and the pattern assistant. It
// only describes the run; the completion gets the request, or none for Cancel. Every sheet starts
// afresh: the first operation, empty fields, boxes off, no chosen file.
class ProcessLinesSheet : public QDialog {
    Q_OBJECT
public:
    // The operations in the order of the pop-up.
    enum class Choice {
        removeDuplicates, removeContaining, keepContaining, sort, naturalSort, replace,
        subtract, intersect, union_, symmetricDifference,
    };
    static constexpr int choiceCount = 10;
    static QString title(Choice choice);

    static constexpr int sheetWidth = 460;
    // The small secondary label of the line tools' sheets.
    static QLabel* makeLabel(const QString& text, QWidget* parent);

    explicit ProcessLinesSheet(PatternLibrary* patternLibrary, QWidget* parent = nullptr);
    ~ProcessLinesSheet() override;

    using Completion = std::function<void(std::optional<ProcessLinesRequest>)>;
    // Shows the sheet window-modal on its parent with the open documents as other lists.
    void present(std::vector<OtherLineList> otherLists, Completion completion);
    // The request the controls describe; none for a set operation without an other list.
    std::optional<ProcessLinesRequest> request() const;

    // A sample of the document for the pattern assistant.
    std::optional<std::string> sampleText;

    Choice choice() const;
    // The chosen file first, then the open documents; the selected one, if any.
    std::vector<OtherLineList> otherListSequence() const;
    std::optional<OtherLineList> selectedOtherList() const;

    QComboBox* operationPopUp() const { return operationPopUp_; }
    QComboBox* otherListPopUp() const { return otherListPopUp_; }
    QLabel* otherListLabel() const { return otherListLabel_; }
    QLabel* patternLabel() const { return patternLabel_; }
    QLineEdit* patternField() const { return patternField_; }
    QLabel* replacementLabel() const { return replacementLabel_; }
    QLineEdit* replacementField() const { return replacementField_; }
    QCheckBox* caseCheckbox() const { return caseCheckbox_; }
    QCheckBox* trimCheckbox() const { return trimCheckbox_; }
    QCheckBox* ignoreCaseCheckbox() const { return ignoreCaseCheckbox_; }
    QPushButton* processButton() const { return processButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* savedPatternsButton() const { return savedPatternsButton_; }
    QPushButton* describeButton() const { return describeButton_; }
    PatternAssistantSheet* assistantSheet() const { return assistantSheet_; }

protected:
    void reject() override;

private:
    void rebuildOtherListMenu(int selecting);
    void rebuildSavedPatternsMenu();
    void applyChoiceVisibility();
    void otherListChanged();
    void savedPatternChosen(int index);
    void describeTapped();
    void processTapped();
    void finish(std::optional<ProcessLinesRequest> request);

    PatternLibrary* patternLibrary_;
    QComboBox* operationPopUp_;
    QLabel* otherListLabel_;
    QComboBox* otherListPopUp_;
    QLabel* patternLabel_;
    QLineEdit* patternField_;
    QLabel* replacementLabel_;
    QLineEdit* replacementField_;
    QCheckBox* caseCheckbox_;
    QCheckBox* trimCheckbox_;
    QCheckBox* ignoreCaseCheckbox_;
    QPushButton* processButton_;
    QPushButton* cancelButton_;
    QPushButton* savedPatternsButton_;
    QPushButton* describeButton_;
    QPointer<PatternAssistantSheet> assistantSheet_;
    bool assistantAvailable_ = false;
    std::vector<OtherLineList> otherLists_;
    std::optional<OtherLineList> chosenFile_;
    Completion completion_;
    bool rebuilding_ = false;
};

} // namespace quorvex
