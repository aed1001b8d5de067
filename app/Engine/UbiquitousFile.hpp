#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace quorvex {

// The iCloud Drive folder and its not-yet-downloaded items. The folder exists only where a sync
// client made it under the home folder; an item that is not downloaded is represented, as iCloud
// Drive does on disk, by a placeholder ".<name>.icloud" beside the missing file. Nothing here can
// download it, so a download request is refused with a sentence the caller shows.
namespace UbiquitousFile {

// Thrown by startDownload, carrying the sentence shown to the user.
class DownloadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "<home>/Library/Mobile Documents/com~apple~CloudDocs" when that is a folder; else absent.
std::optional<std::string> iCloudDriveFolder(const std::string& home);
// True only for a path that is missing while its placeholder stands beside it.
bool needsDownload(const std::string& path);
// Always refused here: throws DownloadError.
void startDownload(const std::string& path);

} // namespace UbiquitousFile
} // namespace quorvex
