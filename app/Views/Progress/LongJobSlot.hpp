#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

#include "Engine/CancelToken.hpp"
#include "Views/Progress/SaveProgressSheet.hpp"

class QWidget;

namespace quorvex {

// What the owner of a running long job holds: its progress sheet and the cancel token the sheet's
// Cancel sets, shared with the worker.
struct LongJob {
    uint64_t id = 0;
    QPointer<SaveProgressSheet> sheet;
    std::shared_ptr<CancelToken> cancelToken;
};

// The application's one slot for a long job (save, streamed replace, conversion, formatting,
// line rewrites, comparisons, downloads). Only one job runs at a time: while its sheet is up a
// second job is refused, and the commands that start jobs ask isBusy() to disable themselves.
// Main thread only.
class LongJobSlot : public QObject {
    Q_OBJECT
public:
    // The slot of the application's main window.
    static LongJobSlot& shared();

    // Shows a sheet titled title on window (or on none when window is null: the job runs without
    // one) with progress 0 and a fresh cancel token. When a job is running already, refuses with
    // the system beep and returns nothing.
    std::optional<LongJob> begin(const QString& title, QWidget* window);
    // Ends the job's sheet and frees the slot; a job that is no longer the running one changes
    // nothing. The keys typed into the sheet then go, in order, to the widget that had the keyboard
    // when the job began, once the job's owner has done with its result.
    void end(const LongJob& job);

    bool isBusy() const { return current_.has_value(); }
    // The running job's sheet, if any.
    SaveProgressSheet* sheet() const { return current_ ? current_->sheet.data() : nullptr; }

signals:
    void busyChanged(bool busy);

private:
    std::optional<LongJob> current_;
    QPointer<QWidget> keyboardOwner_;
    bool coveredHadKeyboard_ = false;
    // The diversion of keys aimed at the covered window to the sheet.
    uint64_t diversion_ = 0;
    uint64_t nextId_ = 1;
};

} // namespace quorvex
