/*
 * Tracks the jobs of one view in a shared State that DocumentJobs owns and its jobs reach through
 * weak pointers. begin() notes the shown document and its generation, and a job's later checks
 * compare both with what is shown then. Ending or stopping a job cuts its link to State, and from
 * then on its checks answer false. State holds jobs weakly too, so an entry whose last handle is
 * gone is skipped until a later end() sweeps it out.
 */
#include "Views/Viewport/DocumentJobs.hpp"

#include <algorithm>
#include <utility>

#include "Engine/EditedDocument.hpp"

namespace quorvex {

struct DocumentJob::State {
    struct Entry {
        uint64_t id;
        std::weak_ptr<DocumentJob> job;
        Actions actions;
    };
    std::function<std::shared_ptr<EditedDocument>()> shown;
    std::vector<Entry> running;
    std::vector<std::function<void()>> afterWrites;
    uint64_t nextId = 1;

    void forget(uint64_t id) {
        std::erase_if(running, [id](const Entry& entry) { return entry.id == id || entry.job.expired(); });
    }
    // Lands every insertion but the one named (a job never lands itself).
    void landInsertions(uint64_t except) {
        // The actions are copied out first because a landing job may call end(), which erases from
        // running while it would still be walked.
        std::vector<std::function<void()>> lands;
        for (const Entry& entry : running)
            if (entry.id != except && entry.actions.kind == Kind::insertion && entry.actions.land && !entry.job.expired())
                lands.push_back(entry.actions.land);
        for (auto& land : lands) land();
    }
    // Ids start at 1, so passing 0 leaves no job out.
    bool isWritingFile(uint64_t except) const {
        return std::any_of(running.begin(), running.end(), [except](const Entry& entry) {
            return entry.id != except && entry.actions.kind == Kind::fileWrite && !entry.job.expired();
        });
    }
};

bool DocumentJob::showsItsDocument() {
    std::shared_ptr<State> state = state_.lock();
    if (!state || stopped_) return false;
    state->landInsertions(id_);
    // Landing runs outside code that may stop this very job, so the flag is read again.
    if (stopped_) return false;
    std::shared_ptr<EditedDocument> started = document_.lock();
    // Two null pointers compare equal, so a job begun without a document needs the first test to
    // fail.
    return started && started == state->shown() && started->generation() == generation_;
}

bool DocumentJob::isCurrent() {
    if (!showsItsDocument()) return false;
    std::shared_ptr<State> state = state_.lock();
    return state && !state->isWritingFile(id_);
}

bool DocumentJob::waitsForFileWrite() {
    if (!showsItsDocument()) return false;
    std::shared_ptr<State> state = state_.lock();
    return state && state->isWritingFile(id_);
}

void DocumentJob::end() {
    if (std::shared_ptr<State> state = state_.lock()) {
        state->forget(id_);
        // This job is already forgotten here. With writes 3 and 5 running, ending 3 leaves the
        // resumes queued and ending 5 runs them.
        if (kind_ == Kind::fileWrite && !state->isWritingFile(0)) {
            // The queue is emptied before it runs, so a resume that calls afterFileWrites() adds
            // to a fresh list and not to the one being walked.
            std::vector<std::function<void()>> resumes = std::exchange(state->afterWrites, {});
            for (auto& resume : resumes) resume();
        }
    }
    state_.reset();
}

DocumentJobs::DocumentJobs(std::function<std::shared_ptr<EditedDocument>()> shown)
    : state_(std::make_shared<DocumentJob::State>()) {
    state_->shown = std::move(shown);
}

DocumentJobs::~DocumentJobs() { stopAll(); }

std::shared_ptr<DocumentJob> DocumentJobs::begin(DocumentJob::Actions actions) {
    // This must come before the generation is read: if landing moves it from 7 to 8, the new job
    // records 8 and is not stale from the start.
    landPendingInsertion();
    auto job = std::make_shared<DocumentJob>();
    job->state_ = state_;
    job->id_ = state_->nextId++;
    job->kind_ = actions.kind;
    std::shared_ptr<EditedDocument> shown = state_->shown();
    job->document_ = shown;
    job->generation_ = shown ? shown->generation() : 0;
    state_->running.push_back({job->id_, job, std::move(actions)});
    return job;
}

void DocumentJobs::stopAll() {
    // The list is moved out first, so a stop action that calls end() or begin() does not change
    // the vector being walked.
    std::vector<DocumentJob::State::Entry> stopping = std::move(state_->running);
    state_->running.clear();
    state_->afterWrites.clear();
    for (auto& entry : stopping) {
        if (auto job = entry.job.lock()) {
            job->stopped_ = true;
            job->state_.reset();
        }
        if (entry.actions.stop) entry.actions.stop();
    }
}

void DocumentJobs::landPendingInsertion() { state_->landInsertions(0); }

bool DocumentJobs::isWritingFile() const { return state_->isWritingFile(0); }

void DocumentJobs::afterFileWrites(std::function<void()> resume) {
    if (!isWritingFile()) return resume();
    state_->afterWrites.push_back(std::move(resume));
}

bool DocumentJobs::isRunning() const {
    return std::any_of(state_->running.begin(), state_->running.end(),
                       [](const auto& entry) { return !entry.job.expired(); });
}

} // namespace quorvex
