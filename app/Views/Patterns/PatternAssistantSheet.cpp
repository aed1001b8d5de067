/*
 * Runs a small window-modal dialog that either turns a described need into a suggested pattern or
 * explains a given one, depending on the mode it was made with. The constructor builds the widgets
 * for both uses and hides those the mode does not need; present() shows the dialog and, when
 * explaining, asks at once. Each ask runs on a background queue with copies of its inputs and
 * posts its answer back to the main queue, where it is dropped unless its request is still the
 * current one. Use, Cancel and Escape all end in finish(), which hands the result to the
 * completion.
 */
#include "Views/Patterns/PatternAssistantSheet.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>

#include "Editing/LineKeyText.hpp"
#include "Intelligence/PatternAssistant.hpp"
#include "Platform/Dispatch.hpp"
#include "Platform/Qt/DisplayText.hpp"

namespace quorvex {

namespace {

constexpr int sheetWidth = 520;
constexpr int sheetHeight = 318;
const QColor failureColour(255, 59, 48);

// Frames are given from the bottom-left corner, as the layout was drawn; Qt counts from the top.
QRect frame(int x, int y, int width, int height) { return QRect(x, sheetHeight - y - height, width, height); }

// Carries an answer from the background block to the main one. On failure the pattern stays empty
// and only the sentence is shown.
struct Outcome {
    bool succeeded = false;
    std::string pattern;
    std::string explanation; // or the failure sentence
};

} // namespace

// One per ask, shared by the sheet and the background work, so the flag outlives a sheet destroyed
// midway. It is atomic because one thread sets it while another reads it. Its address also tells
// the current ask from earlier ones.
struct PatternAssistantSheet::Request {
    std::atomic<bool> cancelled{false};
};

PatternAssistantSheet::PatternAssistantSheet(Mode mode)
    : mode_(std::move(mode)), alive_(std::make_shared<PatternAssistantSheet*>(this)) {
    bool describing = std::holds_alternative<Describe>(mode_);
    // With CustomizeWindowHint only the hints named here apply, so the title bar is asked for
    // without a close button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(sheetWidth, sheetHeight);

    QString headingText = describing ? QStringLiteral("Describe a Pattern") : QStringLiteral("Explain This Pattern");
    setWindowTitle(headingText);
    auto* heading = new QLabel(headingText, this);
    heading->setTextFormat(Qt::PlainText);
    QFont bold = heading->font();
    bold.setBold(true);
    DisplayText::setFontSize(bold, 13);
    heading->setFont(bold);
    // From the top this is 318 - 284 - 20 = 14.
    heading->setGeometry(frame(20, 284, 400, 20));

    QFont small = font();
    DisplayText::setFontSize(small, 11);
    QPalette secondary = palette();
    // QLabel draws its text in WindowText, so the dimmer placeholder colour is put in that role.
    secondary.setColor(QPalette::WindowText, palette().color(QPalette::PlaceholderText));

    promptLabel_ = new QLabel(QStringLiteral("What should the pattern find? Say it the way you would to a colleague."), this);
    promptLabel_->setTextFormat(Qt::PlainText);
    promptLabel_->setFont(small);
    promptLabel_->setPalette(secondary);
    promptLabel_->setGeometry(frame(20, 260, 480, 16));

    promptField_ = new QLineEdit(this);
    promptField_->setPlaceholderText(QStringLiteral("e.g. lines that start with a timestamp followed by ERROR"));
    promptField_->setGeometry(frame(20, 234, 380, 24));
    connect(promptField_, &QLineEdit::returnPressed, this, &PatternAssistantSheet::askTapped);

    askButton_ = new QPushButton(QStringLiteral("Suggest"), this);
    askButton_->setGeometry(frame(408, 230, 92, 32));
    connect(askButton_, &QPushButton::clicked, this, &PatternAssistantSheet::askTapped);

    spinner_ = new QProgressBar(this);
    // An empty range makes the bar show a busy animation rather than a percentage.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setGeometry(frame(20, 200, 16, 16));
    spinner_->setVisible(false);

    patternLabel_ = new QLabel(QStringLiteral("Pattern"), this);
    patternLabel_->setTextFormat(Qt::PlainText);
    patternLabel_->setFont(small);
    patternLabel_->setPalette(secondary);
    patternLabel_->setGeometry(frame(20, 200, 400, 16));

    patternField_ = new QLineEdit(this);
    patternField_->setFont(DisplayText::fixedFont(12));
    patternField_->setGeometry(frame(20, 174, 480, 24));
    // A suggested pattern can be edited before it is used; useTapped() reads this field, not the
    // answer as it arrived.
    patternField_->setReadOnly(!describing);

    explanationField_ = new QLabel(this);
    explanationField_->setTextFormat(Qt::PlainText);
    explanationField_->setWordWrap(true);
    explanationField_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    explanationField_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont regular = font();
    DisplayText::setFontSize(regular, 12);
    explanationField_->setFont(regular);
    explanationField_->setGeometry(frame(20, 64, 480, 100));

    cancelButton_ = new QPushButton(describing ? QStringLiteral("Cancel") : QStringLiteral("Done"), this);
    cancelButton_->setGeometry(frame(300, 16, 96, 32));
    connect(cancelButton_, &QPushButton::clicked, this, &PatternAssistantSheet::cancelTapped);

    useButton_ = new QPushButton(QStringLiteral("Use Pattern"), this);
    useButton_->setGeometry(frame(404, 16, 96, 32));
    useButton_->setEnabled(false);
    connect(useButton_, &QPushButton::clicked, this, &PatternAssistantSheet::useTapped);

    // Return belongs to the description field alone; Escape is the dialog's own reject.
    for (QPushButton* button : {askButton_, cancelButton_, useButton_}) {
        // Push buttons in a QDialog are auto-default from the start, so Return in the field would
        // also click one of them.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    promptLabel_->setVisible(describing);
    promptField_->setVisible(describing);
    askButton_->setVisible(describing);
    patternLabel_->setVisible(!describing);
    useButton_->setVisible(describing);
}

PatternAssistantSheet::~PatternAssistantSheet() {
    // The background work may still be running; it holds its own reference to the request and can
    // read the flag after the sheet is gone.
    if (task_) task_->cancelled = true;
}

void PatternAssistantSheet::present(QWidget* parent, Completion completion) {
    completion_ = std::move(completion);
    // The flags are passed again because setParent() with a parent alone would clear them and
    // embed the sheet in the parent as a plain child.
    setParent(parent, windowFlags());
    setWindowModality(Qt::WindowModal);
    // Qualified because this class's own show() overloads, which take an answer, hide the one
    // inherited from QDialog.
    QDialog::show();
    if (auto* explain = std::get_if<Explain>(&mode_)) {
        patternField_->setText(QString::fromStdString(explain->pattern));
        askTapped();
    } else {
        promptField_->setFocus();
    }
}

void PatternAssistantSheet::askTapped() {
    // Return in the field can ask again while an answer is awaited, even with the button disabled;
    // the earlier request is given up here.
    if (task_) task_->cancelled = true;
    setSpinning(true);
    useButton_->setEnabled(false);
    setExplanation("", false);

    auto request = std::make_shared<Request>();
    task_ = request;
    // Everything the background block needs is copied here on the calling thread, since widgets
    // may not be touched from another one.
    Mode mode = mode_;
    std::string description = promptField_->text().toStdString();
    std::weak_ptr<PatternAssistantSheet*> alive = alive_;
    ModelSettings settings = PatternAssistant::settings();
    Dispatch::asyncGlobal([request, alive, settings = std::move(settings), mode = std::move(mode),
                           description = std::move(description)] {
        std::optional<Outcome> outcome;
        try {
            if (auto* describe = std::get_if<Describe>(&mode)) {
                if (auto suggestion =
                        PatternAssistant::suggestPattern(settings, description, describe->sample, &request->cancelled))
                    outcome = Outcome{true, suggestion->pattern, suggestion->explanation};
            } else {
                const std::string& pattern = std::get<Explain>(mode).pattern;
                if (auto explanation = PatternAssistant::explain(settings, pattern, &request->cancelled))
                    outcome = Outcome{true, pattern, *explanation};
            }
        } catch (const PatternAssistant::AssistantError& error) {
            outcome = Outcome{false, "", error.what()};
        } catch (const std::exception&) {
            outcome = Outcome{false, "", std::string(PatternAssistant::notAvailable)};
        }
        if (!outcome) return;
        Dispatch::asyncMain([request, alive, outcome = std::move(*outcome)] {
            // Locking only proves that the sheet still exists; it does not keep it alive. The
            // pointer must therefore be used on the thread that destroys the sheet.
            std::shared_ptr<PatternAssistantSheet*> sheet = alive.lock();
            // A sheet that is gone, finished or already asking again never shows a late answer.
            if (!sheet || (*sheet)->task_ != request || request->cancelled) return;
            if (outcome.succeeded)
                (*sheet)->show(outcome.pattern, outcome.explanation);
            else
                (*sheet)->show(outcome.explanation);
        });
    });
}

void PatternAssistantSheet::show(const std::string& pattern, const std::string& explanation) {
    setSpinning(false);
    patternField_->setText(QString::fromStdString(pattern));
    setExplanation(explanation, false);
    useButton_->setEnabled(!pattern.empty());
}

void PatternAssistantSheet::show(const std::string& failure) {
    setSpinning(false);
    setExplanation(failure, true);
    useButton_->setEnabled(false);
}

void PatternAssistantSheet::useTapped() {
    // Text that trims to nothing gives the same result as cancelling.
    std::string pattern(LineKeyText::trimmed(patternField_->text().toStdString()));
    finish(pattern.empty() ? std::nullopt : std::optional<std::string>(pattern));
}

void PatternAssistantSheet::cancelTapped() { finish(std::nullopt); }

// QDialog calls this for Escape; without the override the dialog would close and the completion
// would never hear of it.
void PatternAssistantSheet::reject() { cancelTapped(); }

void PatternAssistantSheet::finish(std::optional<std::string> result) {
    if (task_) task_->cancelled = true;
    // The dialog's result code is Rejected even when a pattern is used; the choice travels only
    // through the completion.
    done(QDialog::Rejected);
    // Taking the completion out of the member first means a second finish() calls nothing, and the
    // callback stays valid even if it destroys the sheet.
    if (Completion completion = std::exchange(completion_, nullptr)) completion(std::move(result));
}

void PatternAssistantSheet::setSpinning(bool spinning) {
    spinner_->setVisible(spinning);
    askButton_->setEnabled(!spinning);
}

void PatternAssistantSheet::setExplanation(const std::string& text, bool failure) {
    QPalette colours = explanationField_->palette();
    // The normal colour is read from the sheet's palette, not the label's, which may still hold
    // the red of an earlier failure.
    colours.setColor(QPalette::WindowText, failure ? failureColour : palette().color(QPalette::WindowText));
    explanationField_->setPalette(colours);
    explanationField_->setText(QString::fromStdString(text));
}

QColor PatternAssistantSheet::explanationColour() const {
    return explanationField_->palette().color(QPalette::WindowText);
}

} // namespace quorvex
