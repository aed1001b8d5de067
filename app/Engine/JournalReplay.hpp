#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Engine/JournalOperation.hpp"
#include "Platform/UUID.hpp"

namespace quorvex {

// What a journal left by an earlier run gives back, judged before anything is applied: only
// records that passed their checks, only added bytes whose checksums match, only whole steps,
// and only splices that fit the document they apply to. So a replay yields exactly a state the
// user had, or nothing.
struct JournalReplay {
    enum class Outcome {
        nothingToRecover, // no step was recorded
        whole,            // every recorded step
        prefix,           // the steps up to where the journal could no longer be read
        refused,          // steps were recorded but none can be trusted: nothing is applied
    };
    // A stretch of "bytes" that the operations rely on, in order from its first byte.
    struct Span {
        int64_t length = 0;
        std::optional<uint32_t> checksum; // absent in a journal of the earlier format
    };

    Outcome outcome = Outcome::nothingToRecover;
    std::vector<JournalOperation> operations;
    std::vector<Span> spans;
    // What the add buffer receives: bytesOffset zeros (for bytes no piece uses, which "bytes" no
    // longer holds), then the spans.
    int64_t addedByteCount = 0;
    int64_t bytesOffset = 0;
    // The identity of the baseline "ops" starts from; absent in journals written before there was one.
    std::optional<UUID> baselineIdentity;
    // How much of "ops" describes the replayed document; the rest is dropped when it is continued.
    int64_t operationsLength = 0;
    uint32_t operationsChecksum = 0; // of the last record kept, from which the next one's starts
    bool isEarlierFormat = false;
    // When the last replayed step was made (milliseconds since 1970 UTC); absent when unknown.
    std::optional<int64_t> lastStepTime;
    // For prefix and refused: the journal file that could not be read, and what is wrong with it
    // (follows "it": "is damaged").
    std::filesystem::path problemFile;
    std::string problem;
    // For an applied prefix: the folder that keeps the journal's files as they were before they
    // were cut to the replayed steps.
    std::filesystem::path keptCopy;
    // For an applied prefix: no copy could be made (copyError says why), so the journal's files
    // were not cut either; the document does not write to that journal.
    bool wasLeftUncut = false;
    int copyError = 0;

    bool isApplicable() const { return outcome == Outcome::whole || outcome == Outcome::prefix; }
    // "The journal file “…” is damaged."; empty without a problem.
    std::string problemSentence() const;
    // "The last changes to <name> could not be read; the document is as it was at 2026-12-15
    // 14:05:09." (local time), for a prefix, and where the journal as it was is kept.
    std::string prefixNotice(const std::string& name) const;
    // The title of that notice: "The unsaved changes to <name> were recovered in part".
    static std::string partNoticeMessage(const std::string& name);
    // A moment (milliseconds since 1970 UTC) as the journal's sentences write it: "2026-12-15
    // 14:05:09" in local time, digits only, so that it reads the same in every locale.
    static std::string timeText(int64_t milliseconds);
};

} // namespace quorvex
