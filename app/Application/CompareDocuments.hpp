#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Editing/LineDiff.hpp"
#include "Editing/LineKeyMaker.hpp"
#include "Editing/OtherLineList.hpp"
#include "Views/Compare/CompareSection.hpp"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace quorvex {

class AppDelegate;
class CompareResultsWindow;
class DocumentView;
struct ProcessLinesFailure;

// Two lists to compare and how their lines match in the set sections.
struct CompareRequest {
    OtherLineList first;
    OtherLineList second;
    LineMatchOptions options;
};

namespace CompareDocuments {

// Each list must fit in memory: larger ones are refused before anything is read.
inline constexpr int64_t largestList = 268'435'456;
inline constexpr int64_t diffContext = 3;

// A list's name without its extension ("notes.csv" → "notes"; "Untitled 2" stays).
std::string baseName(const std::string& name);

// The four sections: only in the first, only in the second, in both (by the request's matching),
// and the unified diff of the lines as they are. Absent when cancelled; throws
// LineProcessor::ProcessingError for a key pattern that does not compile. paging gives back
// resident pages of lists that view file mappings while their lines are read.
std::optional<std::vector<CompareSection>> compareSections(const LineList& first, const LineList& second,
                                                           const CompareRequest& request,
                                                           const CancellationQuery& isCancelled = {},
                                                           const LineClasses::Paging& paging = {});

// The rows of the "Changes" section for an edit script between the two lists.
std::shared_ptr<const CompareRows> changeRows(const std::vector<LineDiff::Edit>& edits, const LineList& first,
                                              const LineList& second, const CompareRequest& request);

// Folders "Quorvex-<UUID>" in the private temporary folder hold sections opened as documents. The
// program never removes one that was opened: a document shown from it may still be open, or saved
// there, in this run or a later one.
inline constexpr std::string_view exportFolderPrefix = "Quorvex-";

} // namespace CompareDocuments

// One list per open document that shows one, in the sidebar's order, named as the sidebar names
// it and read with its unsaved edits; excluding's document is left out.
std::vector<OtherLineList> documentLineLists(const AppDelegate& delegate, const DocumentView* excluding = nullptr);

// Picks the two lists and the matching options. Window-modal on its parent; the completion is
// called once, with a request or with none (Cancel).
class CompareDocumentsSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 460;
    static constexpr int sheetHeight = 268;

    explicit CompareDocumentsSheet(QWidget* parent);

    void present(std::vector<OtherLineList> lists, int activeIndex,
                 std::function<void(std::optional<CompareRequest>)> completion);
    // Fills both pop-ups: the first selects the active list, the second the next one (wrapping).
    void load(std::vector<OtherLineList> lists, int activeIndex);

    QComboBox* firstPopUp() const { return firstPopUp_; }
    QComboBox* secondPopUp() const { return secondPopUp_; }
    QLineEdit* patternField() const { return patternField_; }
    QCheckBox* trimCheckbox() const { return trimCheckbox_; }
    QCheckBox* ignoreCaseCheckbox() const { return ignoreCaseCheckbox_; }
    QPushButton* compareButton() const { return compareButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

protected:
    void reject() override;

private:
    void compareTapped();
    void finish(std::optional<CompareRequest> request);

    QComboBox* firstPopUp_;
    QComboBox* secondPopUp_;
    QLineEdit* patternField_;
    QCheckBox* trimCheckbox_;
    QCheckBox* ignoreCaseCheckbox_;
    QPushButton* compareButton_;
    QPushButton* cancelButton_;
    std::vector<OtherLineList> lists_;
    std::function<void(std::optional<CompareRequest>)> completion_;
};

// Compare Documents from the menu to the results windows: the sheet, the refusals, the run behind
// the progress sheet, the results windows and the sections opened as documents.
class CompareDocumentsCommand : public QObject {
    Q_OBJECT
public:
    explicit CompareDocumentsCommand(AppDelegate& delegate);
    ~CompareDocumentsCommand() override;

    // The menu action: does nothing with fewer than two open documents.
    void showCompareDocuments();
    void runComparison(CompareRequest request);
    CompareResultsWindow* showCompareResults(std::vector<CompareSection> sections, const CompareRequest& request);
    // Writes the section into a new temporary folder and opens it as a document; the folder, or
    // none after the "Save Failed" alert.
    std::optional<std::filesystem::path> openText(const CompareSection& section);

    CompareDocumentsSheet* compareSheet() const { return compareSheet_; }
    const std::vector<QPointer<CompareResultsWindow>>& compareWindows() const { return compareWindows_; }

private:
    void presentCompareRefusal(const OtherLineList& list);

    AppDelegate& delegate_;
    QPointer<CompareDocumentsSheet> compareSheet_;
    std::vector<QPointer<CompareResultsWindow>> compareWindows_;
};

} // namespace quorvex
