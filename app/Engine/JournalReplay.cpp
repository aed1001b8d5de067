#include "Engine/JournalReplay.hpp"

#include <ctime>

#include "Engine/StateFile.hpp"

namespace quorvex {

std::string JournalReplay::problemSentence() const {
    if (problem.empty()) return {};
    return "The journal file " + StateFile::quoted(problemFile) + " " + problem + ".";
}

std::string JournalReplay::prefixNotice(const std::string& name) const {
    std::string when = "an earlier moment";
    if (lastStepTime) {
        const std::time_t seconds = std::time_t(*lastStepTime / 1000);
        std::tm local{};
        char text[32];
        // Digits only, so that the sentence reads the same in every locale.
        if (::localtime_r(&seconds, &local) && std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) > 0)
            when = text;
    }
    std::string notice = "The last changes to " + name + " could not be read; the document is as it was at " + when + ".";
    if (!keptCopy.empty()) notice += " The journal is kept as it was in " + StateFile::quoted(keptCopy) + ".";
    return notice;
}

} // namespace quorvex
