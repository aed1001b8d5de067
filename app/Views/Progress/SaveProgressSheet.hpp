#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <vector>

class QKeyEvent;

class QLabel;
class QProgressBar;
class QPushButton;

namespace quorvex {

// The progress window of a long job, shown as a sheet (window-modal) on the main window: a
// title, a bar, a percentage and Cancel. It only displays; the job's owner feeds it progress,
// reacts to Cancel through onCancel and ends it when the job is over. It comes up under the
// user's typing (a click on a table's header starts a sort): keys typed meanwhile are kept for
// where they were going, and only Escape cancels, never a key typed on.
class SaveProgressSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int width = 420;
    static constexpr int height = 130;

    explicit SaveProgressSheet(const QString& title, QWidget* parent = nullptr);

    // A fraction from 0 to 1: the bar becomes determinate and the detail shows the whole percent
    // (truncated: 0.999 is 99%).
    void setProgress(double fraction);
    // For a job that cannot measure its progress; a later setProgress makes the bar determinate.
    void setIndeterminate();
    // A write's progress: once every byte is written the disk may still take a second or more to
    // hold them, which no count measures; the bar then turns busy, so the sheet keeps moving.
    void setWrittenFraction(double fraction);
    void setDetailText(const QString& text);

    // Shows the sheet on parent's window without blocking; end() closes it.
    void begin();
    void end();

    // Called when Cancel is pressed (also by Escape). The sheet stays up, showing "Cancelling…".
    std::function<void()> onCancel;

    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* detailLabel() const { return detailLabel_; }
    QProgressBar* progressBar() const { return progressBar_; }
    QPushButton* cancelButton() const { return cancelButton_; }

    // The keys typed while the sheet was up (Escape and chords with Ctrl, Alt or Meta excepted),
    // in order; taking them empties the list.
    std::vector<std::unique_ptr<QKeyEvent>> takeTypedKeys();

protected:
    // Escape and the window manager's close request mean Cancel; only end() closes the sheet.
    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void cancelTapped();

    QLabel* titleLabel_;
    QLabel* detailLabel_;
    QProgressBar* progressBar_;
    QPushButton* cancelButton_;
    bool isEnding_ = false;
    std::vector<std::unique_ptr<QKeyEvent>> typedKeys_;
};

} // namespace quorvex
