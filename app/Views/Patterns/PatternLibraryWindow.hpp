#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "Patterns/PatternLibrary.hpp"

class QLabel;
class QPushButton;
class QTableView;
class QTimer;
class QWidget;

namespace quorvex {

class PatternTableModel;
class UserDefaults;

// The "Saved Patterns" window: one table row per saved pattern, edited in place, "+" and "−"
// to add and remove, and a line saying where the file lies. Closing the window only hides it.
class PatternLibraryWindow : public QObject {
    Q_OBJECT
public:
    // The table's columns, in their order.
    enum class Column { name, pattern, replacement, regularExpression, matchCase, note };
    static constexpr int columnCount = 6;

    explicit PatternLibraryWindow(PatternLibrary& library);
    ~PatternLibraryWindow() override;

    QWidget* window() const { return window_.get(); }
    QTableView* tableView() const { return tableView_; }
    QPushButton* addButton() const { return addButton_; }
    QPushButton* removeButton() const { return removeButton_; }
    QLabel* locationLabel() const { return locationLabel_; }
    // The label's whole text (it is cut in the middle to fit).
    const QString& locationText() const { return locationText_; }

    // Restores the frame saved in defaults (when it still lies on a screen) and saves every later
    // move and resize there, a moment after the last one.
    static constexpr const char* frameKey = "Window Frame QuorvexSavedPatterns";
    void autosaveFrame(UserDefaults& defaults);

    // "Kept in " and the file's path, or the notice that the file could not be read.
    void reloadLocation();
    void addTapped();
    void removeTapped();

private:
    friend class PatternTableModel;
    void layoutContents();
    void libraryDidChange();
    void report(const std::optional<PatternLibraryError>& error);
    void saveFrame();

    std::unique_ptr<QWidget> window_;
    PatternLibrary& library_;
    QTableView* tableView_;
    PatternTableModel* model_;
    QPushButton* addButton_;
    QPushButton* removeButton_;
    QLabel* locationLabel_;
    QString locationText_;
    UserDefaults* frameDefaults_ = nullptr;
    QTimer* frameSaver_ = nullptr;
    PatternLibrary::Observation observation_;
};

} // namespace quorvex
