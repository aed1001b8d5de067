/*
 * Turns the fields of a finished replay into English sentences without changing them; the notice
 * for a partial recovery gets its moment from timeText.
 */
#include "Engine/JournalReplay.hpp"

#include <cstring>
#include <ctime>

#include "Engine/StateFile.hpp"

namespace quorvex {

std::string JournalReplay::problemSentence() const {
    if (problem.empty()) return {};
    return "The journal file " + StateFile::quoted(problemFile) + " " + problem + ".";
}

std::string JournalReplay::timeText(int64_t milliseconds) {
    // Whole seconds are enough for the text: 1999 ms becomes 1.
    const std::time_t seconds = std::time_t(milliseconds / 1000);
    std::tm local{};
    char text[32];
    // Both calls can fail: localtime_r returns null for a year it cannot represent, and strftime
    // returns 0 when the text does not fit, leaving the buffer unspecified.
    if (::localtime_r(&seconds, &local) && std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) > 0) return text;
    return "an earlier moment";
}

std::string JournalReplay::prefixNotice(const std::string& name) const {
    const std::string when = lastStepTime ? timeText(*lastStepTime) : "an earlier moment";
    std::string notice = "The last changes to " + name + " could not be read; the document is as it was at " + when + ".";
    // An uncut journal takes precedence over a kept copy; with neither, the notice ends after its
    // first sentence.
    if (wasLeftUncut)
        notice += " The journal could not be copied aside (" + std::string(std::strerror(copyError)) +
                  "), so it is left as it was in " + StateFile::quoted(problemFile.parent_path()) + ".";
    else if (!keptCopy.empty())
        notice += " The journal is kept as it was in " + StateFile::quoted(keptCopy) + " for 30 days.";
    return notice;
}

std::string JournalReplay::partNoticeMessage(const std::string& name) {
    return "The unsaved changes to " + name + " were recovered in part";
}

} // namespace quorvex
