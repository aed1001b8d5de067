#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace quorvex {

// The sheet in which the user describes a pattern in words and gets one suggested, or reads an
// explanation of a pattern. One request runs at a time; a newer request or closing the sheet
// drops the answer of the one before.
class PatternAssistantSheet : public QDialog {
    Q_OBJECT
public:
    struct Describe {
        std::optional<std::string> sample; // the start of the text the pattern will run over
    };
    struct Explain {
        std::string pattern;
    };
    using Mode = std::variant<Describe, Explain>;
    // Receives the chosen pattern, or none when the user cancels; called at most once.
    using Completion = std::function<void(std::optional<std::string>)>;

    explicit PatternAssistantSheet(Mode mode);
    ~PatternAssistantSheet() override;

    // Shows the sheet window-modal on parent. Explain mode asks at once.
    void present(QWidget* parent, Completion completion);

    void askTapped();
    void useTapped();
    void cancelTapped();
    using QDialog::show;
    void show(const std::string& pattern, const std::string& explanation);
    void show(const std::string& failure);

    QLineEdit* promptField() const { return promptField_; }
    QPushButton* askButton() const { return askButton_; }
    QProgressBar* spinner() const { return spinner_; }
    QLineEdit* patternField() const { return patternField_; }
    QLabel* explanationField() const { return explanationField_; }
    QPushButton* useButton() const { return useButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    // The colour of the explanation: red for a failure.
    QColor explanationColour() const;

    void reject() override; // Escape and the window's close

private:
    struct Request;
    void finish(std::optional<std::string> result);
    void setSpinning(bool spinning);
    void setExplanation(const std::string& text, bool failure);

    Mode mode_;
    QLabel* promptLabel_;
    QLineEdit* promptField_;
    QPushButton* askButton_;
    QProgressBar* spinner_;
    QLabel* patternLabel_;
    QLineEdit* patternField_;
    QLabel* explanationField_;
    QPushButton* useButton_;
    QPushButton* cancelButton_;
    Completion completion_;
    std::shared_ptr<Request> task_;
    // Requests reach the sheet only through this, checked on the main thread.
    std::shared_ptr<PatternAssistantSheet*> alive_;
};

} // namespace quorvex
