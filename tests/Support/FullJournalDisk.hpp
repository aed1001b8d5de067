#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace quorvex::testing {

// While one lives, every journal write of this process and of the children it starts fails as on
// a full disk (the journal's QUORVEX_JOURNAL_FULL hook); space frees when it goes, or at free().
class FullJournalDisk {
public:
    FullJournalDisk() {
        ::setenv("QUORVEX_JOURNAL_FULL", switchPath().c_str(), 1);
        std::ofstream(switchPath()) << "full";
    }
    ~FullJournalDisk() { free(); }
    FullJournalDisk(const FullJournalDisk&) = delete;
    FullJournalDisk& operator=(const FullJournalDisk&) = delete;

    void free() {
        std::error_code ignored;
        std::filesystem::remove(switchPath(), ignored);
    }
    void fill() { std::ofstream(switchPath()) << "full"; }

    // One switch per test process, named by its pid so that parallel test programs never share it.
    static std::string switchPath() {
        return (std::filesystem::temp_directory_path() / ("quorvex-journal-full-" + std::to_string(::getpid()))).string();
    }
};

} // namespace quorvex::testing
