#pragma once

#include <QAbstractListModel>
#include <QWidget>
#include <functional>
#include <vector>

#include "Views/Compare/CompareSection.hpp"

class QLabel;
class QTableView;
class QPushButton;
class QTabBar;

namespace quorvex {

// The warning "Save Failed" with the reason, application-modal.
void presentSaveFailed(QWidget* parent, const QString& informativeText);

// The rows of one section for the list; each row's text is made when the list draws it.
class CompareRowsModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    void setSection(const CompareSection* section);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    const CompareSection* section_ = nullptr;
};

// A window of its own showing a comparison's sections one at a time: a segment per section, the
// shown section's line count, its rows coloured by kind, and Copy, Save As… and Open as
// Document. Independent of the documents it came from; the sections never change.
class CompareResultsWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int defaultWidth = 720;
    static constexpr int defaultHeight = 480;
    static constexpr int minimumWidth = 420;
    static constexpr int minimumHeight = 240;

    CompareResultsWindow(const QString& title, std::vector<CompareSection> sections, QWidget* parent = nullptr);
    ~CompareResultsWindow() override;

    // "Open as Document" is enabled only while this is set.
    using OpenAsDocument = std::function<void(const CompareSection& section)>;
    void setOnOpenAsDocument(OpenAsDocument open);
    // Called once when the window closes.
    std::function<void()> onClose;
    // Asked before the shown section is saved over a chosen file: false writes nothing (the
    // owner has told the user why, e.g. the file is an open document's and changed on disk).
    std::function<bool(const std::string& path)> mayWrite;

    const std::vector<CompareSection>& sections() const { return sections_; }
    // The shown section's index (the selected segment, clamped to the sections).
    int shownIndex() const;
    void showSection(int index);

    QTabBar* sectionControl() const { return sectionControl_; }
    QLabel* summaryLabel() const { return summaryLabel_; }
    // The shown section's rows: one column, a row per line, no headers.
    QTableView* listView() const { return listView_; }
    QPushButton* copyButton() const { return copyButton_; }
    QPushButton* saveButton() const { return saveButton_; }
    QPushButton* openButton() const { return openButton_; }

    // What Copy puts on the clipboard: the selected rows in ascending order, or every row.
    std::string copiedText() const;
    // Writes the shown section to path through the write frame; the failure's sentence, or empty.
    std::string exportShownSection(const std::string& path) const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void sectionChanged();
    void copyTapped();
    void saveTapped();
    void openTapped();
    const CompareSection* shownSection() const;

    std::vector<CompareSection> sections_;
    // Per section, the columns its widest row takes (-1 until the section is first shown).
    std::vector<int> widestRows_;
    OpenAsDocument onOpenAsDocument_;
    CompareRowsModel model_;
    QTabBar* sectionControl_;
    QLabel* summaryLabel_;
    QTableView* listView_;
    QPushButton* copyButton_;
    QPushButton* saveButton_;
    QPushButton* openButton_;
    bool closed_ = false;
};

} // namespace quorvex
