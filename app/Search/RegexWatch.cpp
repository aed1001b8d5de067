/*
 * Uses ICU's match and find-progress callbacks to end searches early. The match callback asks
 * keepGoing first, then compares the steps spent since the find's first report with the limit, and
 * the outcome separates a time-out from a requested stop. Both attach methods hand ICU a raw
 * pointer to the object, which must outlive the matcher's use of it.
 */
#include "Search/RegexWatch.hpp"

#include <algorithm>
#include <atomic>

namespace quorvex {

namespace {

std::atomic<int32_t> sharedStepLimit{RegexWatch::defaultStepLimit};
std::atomic<int64_t> sharedChecks{0};

} // namespace

int32_t RegexWatch::stepLimit() { return sharedStepLimit.load(std::memory_order_relaxed); }

void RegexWatch::setStepLimit(int32_t steps) { sharedStepLimit.store(std::max(steps, 1), std::memory_order_relaxed); }

int64_t RegexWatch::checksMade() { return sharedChecks.load(std::memory_order_relaxed); }

// The limit is copied here, so a later setStepLimit affects only watches made after it.
RegexWatch::RegexWatch(std::function<bool()> keepGoing) : keepGoing_(std::move(keepGoing)), limit_(stepLimit()) {}

void RegexWatch::attach(icu::RegexMatcher& matcher, UErrorCode& status) {
    matcher.setMatchCallback(check, this, status);
}

UBool U_CALLCONV RegexWatch::check(const void* context, int32_t steps) {
    auto* watch = static_cast<RegexWatch*>(const_cast<void*>(context));
    sharedChecks.fetch_add(1, std::memory_order_relaxed);
    if (watch->keepGoing_ && !watch->keepGoing_()) return false;
    // The engine counts from its last reset, across finds: the budget starts where this find
    // first reported.
    if (watch->baseline_ < 0) watch->baseline_ = steps - 1;
    // If the first report is 501, the baseline is 500; with a limit of 3, step 503 still passes
    // and 504 stops the find.
    if (steps - watch->baseline_ <= watch->limit_) return true;
    watch->timedOut_ = true;
    return false;
}

UErrorCode RegexWatch::outcome(UErrorCode status) const {
    // ICU gives the same status for either stop, so timedOut_ decides; other statuses pass through
    // unchanged.
    return status == U_REGEX_STOPPED_BY_CALLER && timedOut_ ? U_REGEX_TIME_OUT : status;
}

namespace {

UBool U_CALLCONV beforeStartPosition(const void* context, int64_t position) {
    auto* pause = static_cast<RegexPause*>(const_cast<void*>(context));
    // With end at 100, a match may still start at 99.
    if (position < pause->end) return true;
    pause->pausedAt = position;
    return false;
}

} // namespace

void RegexPause::attach(icu::RegexMatcher& matcher, UErrorCode& status) {
    matcher.setFindProgressCallback(beforeStartPosition, this, status);
}

std::string regexFailureSentence(UErrorCode error) {
    switch (error) {
    case U_REGEX_TIME_OUT:
        return "The pattern took too long to match and was stopped; a simpler pattern may work.";
    case U_REGEX_STACK_OVERFLOW:
        return "The pattern needs more backtracking than the regular-expression engine allows on this text.";
    default:
        return std::string("The regular-expression engine failed (") + u_errorName(error) + ").";
    }
}

} // namespace quorvex
