/*
 * Shows the saved patterns as an editable table and sends edits, additions and removals back to
 * the library. The table model keeps no records of its own: it reads the library's list whenever
 * the view asks and writes a changed copy through the library's update. The library's change
 * notice comes back through libraryDidChange, which refreshes the location line and the model.
 * Errors the library returns are shown through report. The content widget tells of resizes and
 * moves, which drive the hand-made layout and the delayed saving of the frame.
 */
#include "Views/Patterns/PatternLibraryWindow.hpp"
#include "Platform/Qt/DisplayText.hpp"
#include "Platform/Qt/FileNames.hpp"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <functional>

#include "Settings/UserDefaults.hpp"
#include "Platform/Qt/Alert.hpp"
#include "Platform/Qt/WindowClosing.hpp"
#include "Settings/Qt/RememberedFrame.hpp"

namespace quorvex {

namespace {

using Column = PatternLibraryWindow::Column;

struct ColumnInfo {
    const char* identifier;
    const char* title;
    int width;
};

// Indexed by the integer value of Column, so the entries must stay in the enum's order. The width
// is a starting minimum: the constructor widens a column whose title needs more room.
constexpr ColumnInfo columns[PatternLibraryWindow::columnCount] = {
    {"name", "Name", 140},
    {"pattern", "Pattern", 200},
    {"replacement", "Replace With", 140},
    {"regularExpression", "Regex", 50},
    {"matchCase", "Match Case", 76},
    {"note", "Note", 180},
};

bool isCheckbox(Column column) { return column == Column::regularExpression || column == Column::matchCase; }

// Points into the record passed in, so the result lives only as long as that record. It is null
// for the checkbox columns, which flagField covers. Callers try flagField first and then use this
// result unchecked, so a new column must be handled by one of the two.
std::string* textField(SavedPattern& record, Column column) {
    switch (column) {
    case Column::name: return &record.name;
    case Column::pattern: return &record.pattern;
    case Column::replacement: return &record.replacement;
    case Column::note: return &record.note;
    default: return nullptr;
    }
}

bool* flagField(SavedPattern& record, Column column) {
    if (column == Column::regularExpression) return &record.isRegularExpression;
    if (column == Column::matchCase) return &record.isCaseSensitive;
    return nullptr;
}

// The window's content: tells its owner whenever its size changes, and when it moves.
class ContentView : public QWidget {
public:
    std::function<void()> onLayout;
    std::function<void()> onFrameChange;

protected:
    // Either callback may be empty: onFrameChange stays unset until autosaveFrame is called. The
    // children are placed first, then the new frame is reported.
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (onLayout) onLayout();
        if (onFrameChange) onFrameChange();
    }
    void moveEvent(QMoveEvent* event) override {
        QWidget::moveEvent(event);
        if (onFrameChange) onFrameChange();
    }
};

QFont cellFont(Column column) {
    return column == Column::pattern || column == Column::replacement ? DisplayText::fixedFont(12)
                                                                      : DisplayText::sized(QFont(), 12);
}

} // namespace

// Rows are read from the library whenever the table asks; edits go back through the library.
class PatternTableModel : public QAbstractTableModel {
public:
    explicit PatternTableModel(PatternLibraryWindow& owner) : owner_(owner) {}

    // A valid parent means the view asks for the children of a cell; a table has none, so the
    // answer must be 0.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(owner_.library_.patterns().size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : PatternLibraryWindow::columnCount;
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
            section < PatternLibraryWindow::columnCount)
            return QString::fromUtf8(columns[section].title);
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!record(index)) return Qt::NoItemFlags;
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        // A checkbox cell is not editable, so a double click opens no text editor on it; a text
        // cell is the reverse.
        return flags | (isCheckbox(column(index)) ? Qt::ItemIsUserCheckable : Qt::ItemIsEditable);
    }

    QVariant data(const QModelIndex& index, int role) const override {
        const SavedPattern* stored = record(index);
        if (!stored) return {};
        // textField and flagField hand out pointers for writing, so they get a copy and the
        // library's record stays untouched.
        SavedPattern copy = *stored;
        Column which = column(index);
        // A checkbox column answers the check state alone; any other role gets an empty value, so
        // no text appears beside the box.
        if (const bool* flag = flagField(copy, which))
            return role == Qt::CheckStateRole ? QVariant(*flag ? Qt::Checked : Qt::Unchecked) : QVariant();
        if (role == Qt::DisplayRole || role == Qt::EditRole) return QString::fromStdString(*textField(copy, which));
        if (role == Qt::FontRole) return cellFont(which);
        return {};
    }

    // Changes a copy of the record and gives the whole copy to the library. An error from the
    // library goes to report and not into the return value. The stored pointer leads into the
    // library's list, so it must not be used after update, which may change that list.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        const SavedPattern* stored = record(index);
        if (!stored) return false;
        SavedPattern copy = *stored;
        Column which = column(index);
        if (bool* flag = flagField(copy, which)) {
            if (role != Qt::CheckStateRole) return false;
            // Written even when the box did not change.
            *flag = value.value<Qt::CheckState>() == Qt::Checked;
        } else {
            if (role != Qt::EditRole) return false;
            *textField(copy, which) = value.toString().toStdString();
            // An editor closed without a change still commits its text; an equal record ends here
            // and spares the library an update.
            if (copy == *stored) return true;
        }
        owner_.report(owner_.library_.update(copy));
        return true;
    }

    // The library changed: same rows refresh in place (an editor may be open), others reset.
    void reload() {
        // Compares the library's count now with the count at the last reset. With 3 rows shown and
        // 4 in the library, the model resets, which ends any open edit and drops the selection.
        // With 3 and 3, cells (0, 0) to (2, 5) are announced as changed and an editor stays open.
        int rows = rowCount();
        if (rows == shownRows_) {
            // An empty table has no last row, so there is no range to announce.
            if (rows > 0) emit dataChanged(index(0, 0), index(rows - 1, PatternLibraryWindow::columnCount - 1));
            return;
        }
        beginResetModel();
        shownRows_ = rows;
        endResetModel();
    }

private:
    static Column column(const QModelIndex& index) { return static_cast<Column>(index.column()); }
    // Null for an index outside the list or the columns, such as one kept by the view from before
    // the library shrank. The pointer holds only until the list changes.
    const SavedPattern* record(const QModelIndex& index) const {
        const auto& patterns = owner_.library_.patterns();
        if (!index.isValid() || index.row() < 0 || static_cast<size_t>(index.row()) >= patterns.size() ||
            index.column() < 0 || index.column() >= PatternLibraryWindow::columnCount)
            return nullptr;
        return &patterns[static_cast<size_t>(index.row())];
    }

    PatternLibraryWindow& owner_;
    // Reads through owner_, so it must be declared after it.
    int shownRows_ = static_cast<int>(owner_.library_.patterns().size());
};

PatternLibraryWindow::PatternLibraryWindow(PatternLibrary& library) : library_(library) {
    auto* content = new ContentView;
    window_.reset(content);
    tableView_ = new QTableView(content);
    // The model reads library_ while it is being built; that reference is already bound in the
    // initialiser list, although this constructor is still running.
    model_ = new PatternTableModel(*this);
    addButton_ = new QPushButton(QStringLiteral("+"), content);
    removeButton_ = new QPushButton(QString::fromUtf8("\u2212"), content);
    locationLabel_ = new QLabel(content);

    content->setWindowTitle(QStringLiteral("Saved Patterns"));
    // window_ owns the widget, so Qt must not delete it on close as well; a closed window can be
    // shown again.
    content->setAttribute(Qt::WA_DeleteOnClose, false);
    content->setMinimumSize(520, 200);
    content->resize(820, 380);
    content->move(0, 0);

    // The view becomes the model's owner; model_ is a plain pointer and is never deleted here.
    model_->setParent(tableView_);
    tableView_->setModel(model_);
    auto* header = tableView_->horizontalHeader();
    header->setMinimumSectionSize(40);
    header->setStretchLastSection(true);
    // A title shows whole at first whatever the interface font, and ends in an ellipsis in a
    // column the user narrows, as the cells do.
    header->setTextElideMode(Qt::ElideRight);
    // With a title that needs 90, the 76 of Match Case grows to 90; with one that needs 60, it
    // stays 76.
    for (int i = 0; i < columnCount; ++i) tableView_->setColumnWidth(i, std::max(columns[i].width, header->sectionSizeHint(i)));
    tableView_->verticalHeader()->setVisible(false);
    tableView_->verticalHeader()->setDefaultSectionSize(22);
    tableView_->setAlternatingRowColors(true);
    tableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tableView_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                QAbstractItemView::SelectedClicked);
    tableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tableView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    for (QPushButton* button : {addButton_, removeButton_}) {
        button->setFlat(false);
        button->setFixedSize(24, 24);
        button->setAutoDefault(false);
    }
    connect(addButton_, &QPushButton::clicked, this, &PatternLibraryWindow::addTapped);
    connect(removeButton_, &QPushButton::clicked, this, &PatternLibraryWindow::removeTapped);
    // A reset of the rows drops the selection without reporting a change of it.
    auto selectionDidChange = [this] { removeButton_->setEnabled(tableView_->selectionModel()->hasSelection()); };
    // The selection model is made by setModel, so this must follow it. Another setModel would
    // bring a new selection model that nothing listens to.
    connect(tableView_->selectionModel(), &QItemSelectionModel::selectionChanged, this, selectionDidChange);
    connect(model_, &QAbstractItemModel::modelReset, this, selectionDidChange);

    QFont small = locationLabel_->font();
    DisplayText::setFontSize(small, 11);
    locationLabel_->setFont(small);
    locationLabel_->setTextFormat(Qt::PlainText);

    closeOnWindowClosingChords(content);
    // Set only now, because layoutContents uses the buttons, the label and the table.
    content->onLayout = [this] { layoutContents(); };
    layoutContents();
    reloadLocation();

    // Notices name their sender, so changes to another library are passed over. The callback
    // touches the widgets and the model, so it is registered once they all exist.
    observation_ = PatternLibrary::observe([this](PatternLibrary& sender) {
        if (&sender == &library_) libraryDidChange();
    });
}

// Defined here because the header only declares QWidget, and window_ needs the full type to delete
// it.
PatternLibraryWindow::~PatternLibraryWindow() = default;

// Keeps a pointer to defaults, which must therefore outlive the saving. On the first call the
// frame is restored before onFrameChange is hooked up, so restoring does not itself start a save.
// A further call switches the defaults and restores again but keeps the one timer.
void PatternLibraryWindow::autosaveFrame(UserDefaults& defaults) {
    frameDefaults_ = &defaults;
    // Versions before this one stored the frame's corner and the size inside it.
    RememberedFrame::restore(*window_, defaults, frameKey, WindowFrame::EarlierRecord::frameCornerAndContentSize);
    if (!frameSaver_) {
        // A drag moves and resizes many times; the frame is written once it has settled.
        frameSaver_ = new QTimer(this);
        frameSaver_->setSingleShot(true);
        frameSaver_->setInterval(400);
        connect(frameSaver_, &QTimer::timeout, this, &PatternLibraryWindow::saveFrame);
        // Starting a running timer begins its wait again: moves at 0, 100 and 300 ms lead to one
        // save at 700 ms. The cast holds because the constructor puts a ContentView in window_.
        static_cast<ContentView*>(window_.get())->onFrameChange = [this] { frameSaver_->start(); };
    }
}

void PatternLibraryWindow::saveFrame() {
    if (frameDefaults_) RememberedFrame::save(*window_, *frameDefaults_, frameKey);
}

void PatternLibraryWindow::layoutContents() {
    // Placed from the bottom edge up: buttons and label along the bottom, the table above.
    int width = window_->width();
    int height = window_->height();
    addButton_->setGeometry(16, height - 40, 24, 24);
    removeButton_->setGeometry(39, height - 40, 24, 24);
    locationLabel_->setGeometry(76, height - 36, std::max(0, width - 92), 16);
    // At the starting size of 820 by 380 the table is 312 high and runs from y 16 to 328, which
    // leaves 12 above the buttons at 340. The limit of 0 keeps a very low window from giving a
    // negative height.
    int tableHeight = std::max(0, height - 68);
    tableView_->setGeometry(16, height - 52 - tableHeight, width - 32, tableHeight);
    // The label's text is cut to its width, so it has to be cut anew after each layout.
    reloadLocation();
}

void PatternLibraryWindow::reloadLocation() {
    QString path = QString::fromStdString(library_.fileURL().string());
    QPalette palette = locationLabel_->palette();
    // A backup exists when the file could not be read; its name is then shown so that the user can
    // find the old list.
    if (auto backup = library_.unreadableFileBackup()) {
        locationText_ = QStringLiteral("Could not read ") + path + QString::fromUtf8(". It is kept as \u201C") +
                        FileNames::shownPath(FileNames::pathText(backup->filename().string())) +
                        QString::fromUtf8("\u201D before the list is saved again.");
        palette.setColor(QPalette::WindowText, QColor(255, 59, 48));
    } else {
        locationText_ = QStringLiteral("Kept in ") + path;
        // The palette starts from the label's present one, so the colour is set in both branches;
        // otherwise the red would stay after the notice is gone.
        palette.setColor(QPalette::WindowText, window_->palette().color(QPalette::PlaceholderText));
    }
    locationLabel_->setPalette(palette);
    locationLabel_->setToolTip(path);
    // The label gets the shortened text, while locationText_ keeps the whole and the tooltip the
    // full path.
    locationLabel_->setText(
        locationLabel_->fontMetrics().elidedText(locationText_, Qt::ElideMiddle, locationLabel_->width()));
}

void PatternLibraryWindow::libraryDidChange() {
    reloadLocation();
    model_->reload();
}

// Adds an empty pattern with both flags on and opens its name for editing. The new pattern is
// expected in the last row.
void PatternLibraryWindow::addTapped() {
    SavedPattern record{UUID::random(), library_.suggestedName("New Pattern"), "", "", true, true, ""};
    report(library_.add(std::move(record)));
    // An add that failed on an empty list leaves no row to select.
    if (library_.patterns().empty()) return;
    QModelIndex name = model_->index(model_->rowCount() - 1, static_cast<int>(Column::name));
    tableView_->selectionModel()->setCurrentIndex(name, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    tableView_->scrollTo(name);
    tableView_->edit(name);
}

// Collects the ids before removing anything, because each removal shifts the rows: once row 1 is
// gone, the old row 3 is row 2. Sorting makes the removals run from top to bottom, whatever order
// the rows were selected in.
void PatternLibraryWindow::removeTapped() {
    QModelIndexList rows = tableView_->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<UUID> ids;
    for (const QModelIndex& row : rows)
        if (row.row() >= 0 && static_cast<size_t>(row.row()) < library_.patterns().size())
            ids.push_back(library_.patterns()[static_cast<size_t>(row.row())].id);
    for (const UUID& id : ids) report(library_.remove(id));
}

// Does nothing without an error, so callers can pass any result straight in. The alert is released
// to Qt and deletes itself when closed. open returns at once, so removeTapped goes on to the next
// id while an alert is showing.
void PatternLibraryWindow::report(const std::optional<PatternLibraryError>& error) {
    if (!error) return;
    QMessageBox* alert = Alert::make(QMessageBox::Warning, QStringLiteral("Saved Patterns"),
                                     QString::fromUtf8(error->what()), {}, QMessageBox::Ok, window_.get())
                             .release();
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->open();
}

} // namespace quorvex
