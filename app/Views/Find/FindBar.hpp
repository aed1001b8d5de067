#pragma once

#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>

#include "Patterns/PatternLibrary.hpp"
#include "Patterns/SavedPattern.hpp"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;

namespace quorvex {

class FindBar;
class PatternAssistantSheet;

// Everything the find bar asks for; the document window's search answers. The bar holds no
// search state of its own beyond its controls.
class FindBarDelegate {
public:
    virtual ~FindBarDelegate() = default;
    virtual void findBarQueryDidChange(FindBar& bar, const QString& query) = 0;
    // Return in the search field, an option toggled, a saved pattern applied, an assistant
    // pattern accepted.
    virtual void findBarDidSubmitQuery(FindBar& bar, const QString& query) = 0;
    virtual void findBarRequestedNext(FindBar& bar) = 0;
    virtual void findBarRequestedPrevious(FindBar& bar) = 0;
    virtual void findBarRequestedClose(FindBar& bar) = 0;
    virtual void findBarDidRequestReplaceAll(FindBar& bar, const QString& query, const QString& replacement) = 0;
    virtual void findBarRequestedRevert(FindBar& bar) = 0;
    virtual void findBarReplacementDidChange(FindBar& bar, const QString& replacement) = 0;
    virtual std::optional<std::string> sampleText(int64_t maxBytes, int maxLines) = 0;
    virtual void findBarToggledShowAllMatches(FindBar& bar) = 0;
    virtual void findBarRequestedPatternLibrary(FindBar& bar) = 0;
};

// The strip at the top of a document view: the find row (search field with its options menu,
// status, previous/next, Done) and, in find-and-replace mode, the replace row (replacement
// field, replace status, Replace All, Revert). The option items' check states are the only
// option state; the document window reads them whenever it needs them.
class FindBar : public QWidget {
    Q_OBJECT
public:
    enum class Mode { find, findAndReplace };
    // The heights in the system font; a larger interface font makes the rows as high as its text.
    static constexpr int findHeight = 34;
    static constexpr int findAndReplaceHeight = 68;

    // Without a library the bar uses the process's shared one.
    explicit FindBar(QWidget* parent = nullptr, PatternLibrary* library = nullptr);
    ~FindBar() override;

    void setDelegate(FindBarDelegate* delegate) { delegate_ = delegate; }
    FindBarDelegate* delegate() const { return delegate_; }

    Mode mode() const { return mode_; }
    // Shows or hides the replace row.
    void setMode(Mode mode);
    // The height the document window gives the bar while it is shown.
    int preferredHeight() const;
    // Room for the field at its least width (with the options button), and for each button beside
    // the status on lines below it: narrower, the field would vanish.
    QSize minimumSizeHint() const override;

    QLineEdit* searchField() const { return searchField_; }
    QLabel* statusLabel() const { return statusLabel_; }
    QLineEdit* replacementField() const { return replacementField_; }
    QLabel* replaceStatusLabel() const { return replaceStatusLabel_; }
    QToolButton* previousButton() const { return previousButton_; }
    QToolButton* nextButton() const { return nextButton_; }
    QPushButton* doneButton() const { return doneButton_; }
    QPushButton* replaceAllButton() const { return replaceAllButton_; }
    QPushButton* revertButton() const { return revertButton_; }
    QToolButton* optionsButton() const { return optionsButton_; }
    QMenu* optionsMenu() const { return optionsMenu_; }
    QMenu* savedPatternsMenu() const { return savedPatternsMenu_; }
    QAction* matchCaseItem() const { return matchCaseItem_; }
    QAction* regularExpressionItem() const { return regularExpressionItem_; }
    QAction* dotMatchesNewlineItem() const { return dotMatchesNewlineItem_; }
    QAction* showAllMatchesItem() const { return showAllMatchesItem_; }
    QAction* referenceItem() const { return referenceItem_; }
    PatternLibrary& patternLibrary() const { return *patternLibrary_; }

    bool matchCase() const;
    bool regularExpression() const;
    bool dotMatchesNewline() const;

    // Status line: plain secondary text, or a pattern problem in red with the same tooltip.
    void showStatus(const QString& text);
    void showProblem(const QString& sentence);
    bool statusShowsProblem() const { return statusShowsProblem_; }
    void showReplaceStatus(const QString& text);
    // The whole texts; the labels may show them cut at their end.
    QString statusText() const;
    QString replaceStatusText() const;

    // Whether the submission being delivered came from Shift-Return (search backwards).
    bool isSubmittingBackwards() const { return submittingBackwards_; }

    // What the bar holds now as a saved pattern; none while the search field is empty.
    std::optional<SavedPattern> currentPattern() const;
    // Fills the bar from a saved pattern and submits its query. Dot Matches Newline and Show All
    // Matches stay as they are.
    void apply(const SavedPattern& pattern);
    // Asks for a name and adds the current pattern to the library; a beep without a query.
    void promptToSavePattern();
    void rebuildSavedPatternsMenu();
    // Makes the search field the focus with its whole text selected.
    void focusSearchField();

public slots:
    void showRegexReference();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // A row of controls: 20 points high, or as high as a text field needs to show a line of the
    // interface font whole.
    int rowHeight() const;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildOptionsMenu();
    void layoutChildren();
    // Places the controls when place is true; the answer is the height the bar needs at its width.
    int arrange(bool place) const;
    // As wide as least, or as the button's text needs in its font.
    int textButtonWidth(const QPushButton* button, int least) const;
    void submit(bool backwards);
    void toggleOption(QAction* item);
    void describePattern();
    void explainPattern();
    bool moveFocus(QObject* from, bool forward);
    QPushButton* makeTextButton(const QString& title);

    FindBarDelegate* delegate_ = nullptr;
    Mode mode_ = Mode::find;
    PatternLibrary* patternLibrary_;
    PatternLibrary::Observation libraryObservation_;
    QLineEdit* searchField_;
    QToolButton* optionsButton_;
    QLabel* statusLabel_;
    QToolButton* previousButton_;
    QToolButton* nextButton_;
    QPushButton* doneButton_;
    QMenu* optionsMenu_;
    QAction* matchCaseItem_ = nullptr;
    QAction* regularExpressionItem_ = nullptr;
    QAction* dotMatchesNewlineItem_ = nullptr;
    QAction* referenceItem_ = nullptr;
    QAction* showAllMatchesItem_ = nullptr;
    QMenu* savedPatternsMenu_ = nullptr;
    QLineEdit* replacementField_;
    QLabel* replaceStatusLabel_;
    QPushButton* replaceAllButton_;
    QPushButton* revertButton_;
    PatternAssistantSheet* assistantSheet_ = nullptr;
    bool statusShowsProblem_ = false;
    bool submittingBackwards_ = false;
};

} // namespace quorvex
