#pragma once

#include <QAbstractListModel>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>

#include "Platform/ByteRange.hpp"
#include "Storage/TextEncoding.hpp"

class QLabel;
class QToolButton;

namespace quorvex {

class EditedDocument;
class SearchResultsList;

// One listed match: the line it starts on and an excerpt of that line with the match inside it.
struct SearchResultRow {
    int64_t lineNumber = 0; // 1-based
    QString text;
    // The match inside text, in UTF-16 units.
    int matchLocation = 0;
    int matchLength = 0;

    // The row for the match range of a document; none for an empty document or a match that
    // starts at or past its end. The excerpt keeps to the match's displayed row: up to 80 bytes
    // before the match and up to 200 from its start, always reaching the match end or the row end.
    static std::optional<SearchResultRow> make(ByteRange match, EditedDocument& document, TextEncoding encoding);

    friend bool operator==(const SearchResultRow&, const SearchResultRow&) = default;
};

// The rows of the results list. Nothing is stored: each row the view shows is built when asked.
class SearchResultsModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int rowRole = Qt::UserRole + 1;

    std::function<std::optional<SearchResultRow>(int64_t index)> rowProvider;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Grows the list in place (selection kept) or, when it shrinks, starts it again.
    void setRowCount(int count);
    // Until the next setRowCount, rows are shown as they were last built and no row is built.
    void hold();

private:
    // Rows built since the last setRowCount, which a hold shows; at most this many are kept.
    static constexpr std::size_t keptRowLimit = 1024;
    int rowCount_ = 0;
    bool held_ = false;
    mutable std::unordered_map<int, std::optional<SearchResultRow>> shown_;
};

// The strip under the text that lists the matches of the running search, one row a match;
// selecting a row makes its match current.
class SearchResultsPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelHeight = 200;
    static constexpr int64_t largeDocumentRowLimit = 100'000;

    explicit SearchResultsPanel(QWidget* parent = nullptr);

    // Most rows listed; the document window sets it before every update.
    int64_t rowLimit = largeDocumentRowLimit;
    std::function<void(int64_t index)> onSelect;
    std::function<void()> onClose;
    void setRowProvider(std::function<std::optional<SearchResultRow>(int64_t)> provider) {
        model_.rowProvider = std::move(provider);
    }

    using QWidget::update;
    // Title and row count for a search state.
    void update(int64_t matchCount, bool isComplete, bool isTruncated);
    // The matches are being searched again (the text was edited): the title and the rows stay as
    // they are until the next update, rather than reading "No matches" in the meantime.
    void holdRows();
    // Selects and reveals a listed row without reporting it; any other index clears the selection.
    void select(int64_t index);

    int64_t rowCount() const { return model_.rowCount(); }
    QString title() const;
    SearchResultsList* listView() const { return list_; }
    QToolButton* closeButton() const { return closeButton_; }
    SearchResultsModel& model() { return model_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SearchResultsModel model_;
    QLabel* titleLabel_;
    QToolButton* closeButton_;
    SearchResultsList* list_;
    bool isSelectingProgrammatically_ = false;
};

} // namespace quorvex

Q_DECLARE_METATYPE(quorvex::SearchResultRow)
