/*
 * Keeps a list of saved patterns in step with one JSON file and tells observers across the process
 * when it loads, changes or moves. An edit alters the list in memory first, then writes the whole
 * file, then notifies; a load goes the other way and takes over the list only when the file
 * decodes. Every library also observes the others through one shared list, so two over the same
 * file pick up each other's writes. The stamp taken after each load and write tells a foreign
 * change from the library's own, and a file that could not be used is moved aside before a write.
 */
#include "Patterns/PatternLibrary.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "Engine/StateFile.hpp"
#include "Engine/UbiquitousFile.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Unicode.hpp"

namespace quorvex {

namespace {

// The callable is held by shared pointer so that the copy notify() takes keeps it alive even when
// an observer ends its own observation while running.
struct ObserverEntry {
    uint64_t token;
    std::shared_ptr<PatternLibrary::Observer> observer;
};

// A library's constructor calls observe(), so this list exists before the shared library is
// complete and is destroyed after it; the library's own handle can still erase its entry at exit.
std::vector<ObserverEntry>& observers() {
    static std::vector<ObserverEntry> list;
    return list;
}

// Starts at 1 because token 0 marks an Observation that holds nothing.
uint64_t nextToken = 1;

bool isObserving(uint64_t token) {
    const auto& list = observers();
    return std::any_of(list.begin(), list.end(), [&](const ObserverEntry& entry) { return entry.token == token; });
}

bool rememberedInMemory = false;
PatternLibrary::LocationDefaults& locationDefaults() {
    static PatternLibrary::LocationDefaults defaults{[] { return rememberedInMemory; },
                                                     [](bool kept) { rememberedInMemory = kept; }};
    return defaults;
}

// Turns a failed write into the one exception type that writeAndNotify() and
// adoptRememberedLocation() catch.
void writeFile(const std::filesystem::path& file, std::string_view data) {
    FileWriter::WriteResult result = StateFile::write(file, byteView(data));
    if (!result) throw PatternLibraryError(result.error().description());
}

// The file is there, or stands for an iCloud item that is not downloaded yet.
bool fileIsPresent(const std::filesystem::path& file) {
    // With the error code overload a failed lookup counts as absent instead of throwing.
    std::error_code ignored;
    return std::filesystem::exists(file, ignored) || UbiquitousFile::needsDownload(file.string());
}

} // namespace

PatternLibrary::Observation::~Observation() {
    if (token_ == 0) return;
    auto& list = observers();
    std::erase_if(list, [&](const ObserverEntry& entry) { return entry.token == token_; });
}

PatternLibrary::Observation& PatternLibrary::Observation::operator=(Observation&& other) noexcept {
    if (this != &other) {
        // Takes over the old token and ends that observation when this block closes; without it
        // the replaced observer would stay registered with no handle left to remove it.
        Observation discarded(token_);
        token_ = other.token_;
        other.token_ = 0;
    }
    return *this;
}

PatternLibrary::Observation PatternLibrary::observe(Observer observer) {
    uint64_t token = nextToken++;
    observers().push_back({token, std::make_shared<Observer>(std::move(observer))});
    return Observation(token);
}

PatternLibrary::PatternLibrary(std::filesystem::path fileURL) : fileURL_(std::move(fileURL)) {
    // Another library over the same file (a second window's, a test's) picks up this one's writes.
    siblings_ = observe([this](PatternLibrary& library) {
        // The path test keeps libraries over other files out, and the stamp test inside the reload
        // ends the exchange: once both have seen the same file, a further notification reloads
        // nothing.
        if (&library != this && library.fileURL_ == fileURL_) reloadIfChangedOnDisk();
    });
    reload();
}

PatternLibrary::~PatternLibrary() = default;

PatternLibrary& PatternLibrary::shared() {
    static PatternLibrary library(defaultFileURL());
    return library;
}

std::filesystem::path PatternLibrary::defaultFileURL() { return Paths::savedPatternsFile(); }

std::optional<std::filesystem::path> PatternLibrary::iCloudFileURL(const std::filesystem::path& home) {
    std::optional<std::string> drive = UbiquitousFile::iCloudDriveFolder(home.string());
    if (!drive) return std::nullopt;
    return std::filesystem::path(*drive) / "Quorvex" / fileName;
}

void PatternLibrary::setLocationDefaults(LocationDefaults defaults) { locationDefaults() = std::move(defaults); }

// Judged by the path in use, not by the remembered choice, so the two can differ until
// adoptRememberedLocation() has run.
bool PatternLibrary::isKeptInICloud() const {
    std::optional<std::filesystem::path> iCloud = iCloudFileURL(Paths::homeFolder());
    return iCloud && *iCloud == fileURL_;
}

void PatternLibrary::setKeptInICloud(bool kept) {
    std::optional<std::filesystem::path> iCloud = iCloudFileURL(Paths::homeFolder());
    if (!iCloud) return;
    // The move comes first: when it throws, the choice is not recorded.
    relocate(kept ? *iCloud : defaultFileURL());
    locationDefaults().write(kept);
}

void PatternLibrary::adoptRememberedLocation() {
    if (!locationDefaults().read()) return;
    std::optional<std::filesystem::path> iCloud = iCloudFileURL(Paths::homeFolder());
    if (!iCloud || *iCloud == fileURL_) return;
    try {
        relocate(*iCloud);
    } catch (const PatternLibraryError&) {
    }
}

// Two absent stamps compare equal, so a file that is still missing causes no reload and no
// notification.
void PatternLibrary::reloadIfChangedOnDisk() {
    if (modificationDate(fileURL_) == loadedModificationDate_) return;
    reload();
}

void PatternLibrary::reload() {
    const StateFile::Contents contents = StateFile::read(fileURL_, StateFile::savedPatternsLimit);
    std::optional<std::vector<SavedPattern>> decoded =
        contents.wasRead() ? SavedPatternFile::decode(contents.bytes) : std::nullopt;
    // Each load judges the file afresh, so an earlier verdict must not outlast a file that has
    // since been repaired or removed.
    unreadableFile_.reset();
    unreadableNotice_.reset();
    if (decoded) {
        patterns_ = std::move(*decoded);
    } else if (UbiquitousFile::needsDownload(fileURL_.string())) {
        // Tested before the missing case, because an item still to be downloaded must not empty
        // the list. The list stays as it is, and a download that cannot start is ignored.
        try {
            UbiquitousFile::startDownload(fileURL_.string());
        } catch (const UbiquitousFile::DownloadError&) {
        }
    } else if (contents.state == StateFile::Contents::State::missing) {
        patterns_.clear();
    } else {
        // Damaged or unusable: the list stays as it was and the file is set aside before the
        // next write replaces it.
        unreadableFile_ = fileURL_;
        unreadableNotice_ = "The saved patterns file " + StateFile::quoted(fileURL_) + " could not be used: it " +
                            (contents.isRefused() ? contents.problem : std::string("does not hold a list of saved patterns")) +
                            ". Nothing was read from it, and it is kept beside it as \u201C" + std::string(backupFileName) +
                            "\u201D (or the next free numbered name) before the list is saved again.";
    }
    // Recorded for an unusable file too, so that the same damaged content is not loaded again at
    // each check.
    loadedModificationDate_ = modificationDate(fileURL_);
    notify();
}

std::optional<PatternLibraryError> PatternLibrary::add(SavedPattern pattern) {
    patterns_.push_back(std::move(pattern));
    return writeAndNotify();
}

std::optional<PatternLibraryError> PatternLibrary::update(const SavedPattern& pattern) {
    auto found = std::find_if(patterns_.begin(), patterns_.end(),
                              [&](const SavedPattern& record) { return record.id == pattern.id; });
    // An unknown id gives the same empty result as a successful write.
    if (found == patterns_.end()) return std::nullopt;
    *found = pattern;
    return writeAndNotify();
}

std::optional<PatternLibraryError> PatternLibrary::remove(const UUID& id) {
    std::erase_if(patterns_, [&](const SavedPattern& record) { return record.id == id; });
    return writeAndNotify();
}

std::string PatternLibrary::suggestedName(std::string_view text) const {
    std::string base(text);
    std::vector<int64_t> boundaries = Unicode::graphemeBoundaries(byteView(text));
    // The cut falls on a character boundary, never inside a multi-byte sequence: 41 boundaries are
    // cut at the offset with index 32, while 33 leave the text whole.
    if (boundaries.size() > 33) base = std::string(text.substr(0, static_cast<size_t>(boundaries[32]))) + "\u2026";
    if (base.empty()) base = "Pattern";

    // Both names are normalized, so a precomposed "é" and an "e" with a combining accent count as
    // the same name.
    auto taken = [&](const std::string& candidate) {
        std::string key = Unicode::nfc(candidate);
        return std::any_of(patterns_.begin(), patterns_.end(),
                           [&](const SavedPattern& record) { return Unicode::nfc(record.name) == key; });
    };
    std::string candidate = base;
    // With "Date" and "Date 2" taken, the loop tries those two and returns "Date 3". It ends
    // because the list is finite.
    for (int n = 2; taken(candidate); ++n) candidate = base + " " + std::to_string(n);
    return candidate;
}

std::optional<PatternLibraryError> PatternLibrary::writeAndNotify() {
    std::optional<PatternLibraryError> error;
    try {
        write();
    } catch (const PatternLibraryError& failure) {
        error = failure;
    }
    // Runs after a failure as well, since the list in memory has already changed and views must
    // show it.
    notify();
    return error;
}

void PatternLibrary::write() {
    std::string data = SavedPatternFile::encode(patterns_);
    std::error_code error;
    std::filesystem::create_directories(fileURL_.parent_path(), error);
    if (error)
        throw PatternLibraryError("The folder \u201C" + fileURL_.parent_path().string() +
                                  "\u201D could not be created: " + error.message() + ".");
    // Must come before the write, which would otherwise replace the content that could not be
    // read; a throw here leaves that file in place.
    backUpUnreadableFile();
    writeFile(fileURL_, data);
    // Without the new stamp the next check would take this write for a foreign change and reload.
    loadedModificationDate_ = modificationDate(fileURL_);
}

std::optional<std::filesystem::path> PatternLibrary::unreadableFileBackup() const {
    if (!unreadableFile_) return std::nullopt;
    return StateFile::freeBackupName(*unreadableFile_);
}

// Never replace a file this library could not read without keeping its content.
void PatternLibrary::backUpUnreadableFile() {
    if (!unreadableFile_) return;
    // Moved, not copied: its content and its bits stay exactly as they were, whatever it is.
    struct stat info {};
    // lstat looks at the entry itself, so even a link whose target is gone is moved aside. When
    // nothing is there any more, there is nothing to keep and the write may go on.
    if (::lstat(unreadableFile_->c_str(), &info) == 0 && !StateFile::setAside(*unreadableFile_))
        throw PatternLibraryError("The file \u201C" + unreadableFile_->string() +
                                  "\u201D could not be read or moved aside, so it is not replaced.");
    unreadableFile_.reset();
    unreadableNotice_.reset();
}

// A file already at the target wins: it is loaded and the old file stays where it was. Otherwise
// the list is written there and the old file removed.
void PatternLibrary::relocate(const std::filesystem::path& target) {
    if (target == fileURL_) return;
    if (fileIsPresent(target)) {
        fileURL_ = target;
        reload();
        return;
    }
    std::filesystem::path previous = fileURL_;
    fileURL_ = target;
    // Throws on failure, so the old file is removed only once the new one is written. An unusable
    // old file is moved aside in here, by its own remembered path, before the removal below could
    // delete it.
    write();
    std::error_code ignored;
    std::filesystem::remove(previous, ignored);
    notify();
}

void PatternLibrary::notify() {
    // A copy, because observers may add or end observations while running, which would invalidate
    // iterators into the shared list.
    std::vector<ObserverEntry> snapshot = observers();
    for (const ObserverEntry& entry : snapshot) {
        // An observer may end another's observation while this runs.
        if (isObserving(entry.token)) (*entry.observer)(*this);
    }
}

std::optional<PatternLibrary::FileStamp> PatternLibrary::modificationDate(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    // Seconds and nanoseconds are joined into one number: 2 s and 5 ns give 2,000,000,005.
    return FileStamp{static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
                     static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                     static_cast<int64_t>(info.st_size)};
}

} // namespace quorvex
