#pragma once

// The one rule for every job that applies, later, what it worked out from the document as it was
// when it started: Replace All's count, a streamed paste, formatting, line and column rewrites,
// table sort, saves and streamed rewrites with the reload that follows them, recovery, the rendered
// Markdown page.
//
// How a job uses it (main thread, the view's ViewportModel::jobs()):
//
//     std::shared_ptr<DocumentJob> job = model.jobs().begin({.stop = [token] { token->cancel(); }});
//     ... the work runs on a worker or over later turns of the event loop ...
//     const bool applied = job->apply([&] { apply the result; });
//     job->end();
//     if (!applied) tell the user (the window's own sentence for that job);
//
// A job keeps no staleness check of its own (a generation, a counter): apply() is the one.
//
// begin() first lands a streamed paste that is still under way, so that no two edits interleave,
// then records the document shown and its generation(). isCurrent() is true only while the job was
// not stopped, the view still shows that document, its text has not changed since (generation), and
// no other job is writing the document's file. Loading another document, closing the view and
// closing the window call stopAll(): every job's stop action runs, and none of them applies anything.
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex {

class EditedDocument;

class DocumentJob {
public:
    enum class Kind {
        // Applies its result to the document when it ends (the usual case).
        edit,
        // A streamed paste: its land action finishes it at once when another job begins or checks.
        insertion,
        // Writes the document's file and maps it again: no other job applies anything meanwhile.
        fileWrite,
    };
    struct Actions {
        Kind kind = Kind::edit;
        // Stops the work (a scan, a cancel token); runs once, from stopAll(). Must be safe to run
        // at any time, also while the view is being destroyed.
        std::function<void()> stop;
        // Insertion jobs: finishes the job now.
        std::function<void()> land;
    };
    // See the header comment. Lands a streamed paste under way first, so that it lands where it
    // was aimed and this job sees the change.
    bool isCurrent();
    // Runs applyResult only while the job is current; answers whether it ran.
    template <typename ApplyResult>
    bool apply(ApplyResult&& applyResult) {
        if (!isCurrent()) return false;
        std::forward<ApplyResult>(applyResult)();
        return true;
    }
    // True while the job would be current but for another job writing the document's file (a save
    // of the same text): it may wait for the write with DocumentJobs::afterFileWrites().
    bool waitsForFileWrite();
    // True once stopAll() stopped the job (the view loaded another document or closed).
    bool wasStopped() const { return stopped_; }
    // Leaves the view's list; the stop action is not run. Call it once the job is over (a job
    // whose last handle is gone counts as ended too). An ended job applies nothing: a job that a
    // newer one of its kind replaces is ended, and its result is dropped.
    void end();
    std::shared_ptr<EditedDocument> document() const { return document_.lock(); }

private:
    friend class DocumentJobs;
    struct State;
    // Not stopped, and the view still shows the document as it was when the job began.
    bool showsItsDocument();
    std::weak_ptr<State> state_;
    uint64_t id_ = 0;
    Kind kind_ = Kind::edit;
    std::weak_ptr<EditedDocument> document_;
    uint64_t generation_ = 0;
    bool stopped_ = false;
};

// The jobs of one view. Owned by the view's ViewportModel; main thread only.
class DocumentJobs {
public:
    explicit DocumentJobs(std::function<std::shared_ptr<EditedDocument>()> shown);
    ~DocumentJobs();
    DocumentJobs(const DocumentJobs&) = delete;
    DocumentJobs& operator=(const DocumentJobs&) = delete;

    std::shared_ptr<DocumentJob> begin(DocumentJob::Actions actions = {});
    // Stops every job of the view: each one's stop action runs and none applies anything.
    void stopAll();
    // Finishes a streamed paste under way, if any.
    void landPendingInsertion();
    bool isWritingFile() const;
    // Runs resume once no job writes the document's file any more: at once when none does, else
    // when the last one ends. Dropped by stopAll().
    void afterFileWrites(std::function<void()> resume);
    bool isRunning() const;

private:
    std::shared_ptr<DocumentJob::State> state_;
};

} // namespace quorvex
