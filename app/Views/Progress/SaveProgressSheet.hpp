#pragma once

#include <QDialog>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace quorvex {

// The progress window of a long job, shown as a sheet (window-modal) on the main window: a
// title, a bar, a percentage and Cancel. It only displays; the job's owner feeds it progress,
// reacts to Cancel through onCancel and ends it when the job is over.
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

protected:
    // Escape and the window manager's close request mean Cancel; only end() closes the sheet.
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    void cancelTapped();

    QLabel* titleLabel_;
    QLabel* detailLabel_;
    QProgressBar* progressBar_;
    QPushButton* cancelButton_;
    bool isEnding_ = false;
};

} // namespace quorvex
