/*
 * Holds the settings as one JSON object in memory, read from the file on construction and written
 * back whole after a change. Setters go through put, which tells whether anything changed, then
 * save or leave that to the end of a batch, and then notify the observers. The saved_ flag stays
 * false after a failed or postponed write, so the next setter tries again even if its value is
 * unchanged. Once keptFileProblem_ is set, the store works in memory only and the file is not
 * touched.
 */
#include "Settings/UserDefaults.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <vector>

#include "Engine/StateFile.hpp"
#include "Platform/Paths.hpp"

namespace quorvex {

namespace fs = std::filesystem;

namespace {

// lstat looks at the link itself, where stat would follow it. A path that cannot be examined, such
// as a folder not made yet, counts as no link.
bool isLink(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// The whole text must be a number that fits a double: "12.5" gives 12.5, while "12 pt" and "1e999"
// give nothing. errno is cleared first because strtod sets it on failure but does not reset it on
// success.
std::optional<double> numberInText(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE) return std::nullopt;
    return value;
}

// A number or numeric text as a double; nothing for anything else.
std::optional<double> asNumber(const UserDefaults::Value& value) {
    if (value.is_number()) return value.get<double>();
    // Booleans count as well, so integerForKey reads a stored true as 1.
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_string()) return numberInText(value.get<std::string>());
    return std::nullopt;
}

} // namespace

UserDefaults::UserDefaults(fs::path file, Reporter reporter) : file_(std::move(file)), reporter_(std::move(reporter)) {
    load();
}

// Made on the first call, which is also when the settings file is read.
UserDefaults& UserDefaults::standard() {
    static UserDefaults defaults(Paths::defaultsFile());
    return defaults;
}

void UserDefaults::load() {
    // Like the journal folders, the settings folder is never used through a link: nothing is read
    // from it or written into it, and the user is told once.
    if (isLink(file_.parent_path())) {
        // Setting this also makes save return early, which is what keeps later changes out of the
        // linked folder.
        keptFileProblem_ = "The settings folder " + StateFile::quoted(file_.parent_path()) +
                           " is a symbolic link, so the settings are not read from it or saved to it. Settings, the "
                           "documents of the session and the recent documents are kept until Quorvex quits.";
        setAsideNotice_ = keptFileProblem_;
        report(*keptFileProblem_);
        failureReported_ = true;
        return;
    }
    const StateFile::Contents contents = StateFile::read(file_, StateFile::settingsLimit);
    // No file yet is the normal first start, not a problem to report.
    if (contents.state == StateFile::Contents::State::missing) return;
    if (contents.isRefused()) return moveAside("it " + contents.problem);
    // Parsing without exceptions returns a discarded value for bad JSON, so each kind of unusable
    // file ends in moveAside.
    Value parsed = Value::parse(contents.bytes, nullptr, false);
    if (parsed.is_discarded()) return moveAside("it is not valid JSON");
    if (!parsed.is_object()) return moveAside("it does not hold a JSON object");
    values_ = std::move(parsed);
}

// Once the file is renamed, the store starts empty and later saves create a new file in its place.
// If the rename fails, keptFileProblem_ blocks saving, so the unreadable file is not overwritten.
void UserDefaults::moveAside(const std::string& problem) {
    // Everything the store holds goes with the file: say so, session and recent documents included.
    if (const std::optional<fs::path> backup = StateFile::setAside(file_)) {
        setAsideNotice_ = "The settings file " + StateFile::quoted(file_) + " could not be used: " + problem +
                          ". It was kept as " + StateFile::quoted(*backup) +
                          ", and the settings, the documents of the last session and the recent documents start "
                          "empty.";
        report(*setAsideNotice_);
        return;
    }
    keptFileProblem_ = "The settings file " + StateFile::quoted(file_) + " could not be used: " + problem +
                       ", and it could not be moved aside. Settings are kept until Quorvex quits, and the file " +
                       "is left as it is.";
    setAsideNotice_ = keptFileProblem_;
    report(*keptFileProblem_);
    failureReported_ = true;
}

// A missing key and a stored null read the same. The typed getters below build on this and return
// nothing for a value of another type, without converting text.
std::optional<UserDefaults::Value> UserDefaults::object(const std::string& key) const {
    const auto found = values_.find(key);
    if (found == values_.end() || found->is_null()) return std::nullopt;
    return *found;
}

std::optional<bool> UserDefaults::boolValue(const std::string& key) const {
    const auto value = object(key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<int64_t> UserDefaults::integerValue(const std::string& key) const {
    const auto value = object(key);
    if (!value) return std::nullopt;
    // The JSON library counts unsigned numbers as integers too, and parses 5 as unsigned and -5 as
    // signed. Unsigned values therefore get their own range check: 9223372036854775808, one above
    // the largest int64_t, gives nothing.
    if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<int64_t>();
    if (value->is_number_unsigned() && value->get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
        return int64_t(value->get<uint64_t>());
    }
    return std::nullopt;
}

std::optional<double> UserDefaults::doubleValue(const std::string& key) const {
    const auto value = object(key);
    // Whole numbers are accepted too, so a stored 12 reads as 12.0, but the text "12" does not.
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

std::optional<std::string> UserDefaults::stringValue(const std::string& key) const {
    const auto value = object(key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<UserDefaults::Value> UserDefaults::arrayValue(const std::string& key) const {
    auto value = object(key);
    if (!value || !value->is_array()) return std::nullopt;
    return value;
}

std::optional<UserDefaults::Value> UserDefaults::dictionaryValue(const std::string& key) const {
    auto value = object(key);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

// The lenient counterpart of boolValue: "YES", "true", "1" and any number other than 0 are true.
// Text that is neither one of those words nor a number, such as "on", is false, and so is a
// missing key.
bool UserDefaults::boolForKey(const std::string& key) const {
    const auto value = object(key);
    if (!value) return false;
    if (value->is_string()) {
        std::string text = value->get<std::string>();
        for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (text == "true" || text == "yes") return true;
    }
    const auto number = asNumber(*value);
    return number && *number != 0;
}

int64_t UserDefaults::integerForKey(const std::string& key) const {
    // Integers are returned directly, because a detour through double would round large ones:
    // 9007199254740993 would become 9007199254740992.
    if (const auto exact = integerValue(key)) return *exact;
    const auto value = object(key);
    const auto number = value ? asNumber(*value) : std::nullopt;
    // Outside the range of an integer (or not a number at all) reads as 0.
    if (!number || !(std::fabs(*number) < 9.2e18)) return 0;
    return int64_t(*number);
}

double UserDefaults::doubleForKey(const std::string& key) const {
    const auto value = object(key);
    const auto number = value ? asNumber(*value) : std::nullopt;
    return number.value_or(0.0);
}

void UserDefaults::setBool(const std::string& key, bool value) { store(key, Value(value)); }
void UserDefaults::setInteger(const std::string& key, int64_t value) { store(key, Value(value)); }
void UserDefaults::setDouble(const std::string& key, double value) {
    // JSON has no infinities or NaN; such a value is not kept rather than turned into null.
    if (!std::isfinite(value)) return store(key, Value());
    store(key, Value(value));
}
void UserDefaults::setString(const std::string& key, const std::string& value) { store(key, Value(value)); }
void UserDefaults::setObject(const std::string& key, Value value) { store(key, std::move(value)); }
void UserDefaults::remove(const std::string& key) { store(key, Value()); }

void UserDefaults::setObjects(const std::vector<std::pair<std::string, Value>>& entries) {
    bool changed = false;
    // put stands on the left so that it runs for every entry; the other way round, the first
    // change would skip the rest.
    for (const auto& [key, value] : entries) changed = put(key, value) || changed;
    // Setting what is stored already writes nothing: a session restored as it was saved, say.
    if (changed || !saved_) saveOrDefer();
    // Observers are told after all entries are in place, so none sees a half-applied set.
    // Unchanged keys are announced too.
    for (const auto& entry : entries) observers_.notify(entry.first);
}

void UserDefaults::store(const std::string& key, Value value) {
    // An unchanged value still leads to a write when an earlier one failed or was postponed.
    if (put(key, std::move(value)) || !saved_) saveOrDefer();
    observers_.notify(key);
}

// Changes memory only and returns whether anything differs. Null means removal, so nulls passed to
// setObject or setObjects delete their keys, and removing an absent key is no change.
bool UserDefaults::put(const std::string& key, Value value) {
    const auto found = values_.find(key);
    if (value.is_null()) {
        if (found == values_.end()) return false;
        values_.erase(found);
        return true;
    }
    // The JSON library compares numbers by value, so setting 1.0 over a stored 1 counts as
    // unchanged.
    if (found != values_.end() && *found == value) return false;
    values_[key] = std::move(value);
    return true;
}

void UserDefaults::saveOrDefer() {
    // Outside a batch the file is written at once. Inside one, only the flags are set, and the end
    // of the outermost batch does the writing.
    if (batches_ == 0) return save();
    saved_ = false;
    savesAfterBatch_ = true;
}

UserDefaults::Batch::~Batch() {
    // Batches nest, and only the last one to end goes on to save, if a change asked for it. The
    // count is tested first so that an inner batch leaves the flag standing; three changes inside
    // two nested batches give one write.
    if (--defaults_.batches_ > 0 || !std::exchange(defaults_.savesAfterBatch_, false)) return;
    defaults_.save();
}

void UserDefaults::save() {
    // Cleared up front, so every way out except a successful write leaves the store marked as
    // unsaved.
    saved_ = false;
    if (keptFileProblem_) return;
    // Text that is not UTF-8 (a file path can be any bytes) is written with replacement
    // characters instead of failing the whole write.
    const std::string text = values_.dump(2, ' ', false, Value::error_handler_t::replace) + "\n";
    std::string problem;
    try {
        // The folder and its missing parents, private to the user; never a link or another's.
        const fs::path folder = file_.parent_path();
        Paths::createPrivateFolder(folder.parent_path(), folder.filename());
        const FileWriter::WriteResult result = StateFile::write(file_, byteView(text));
        if (result) {
            saved_ = true;
            // A success arms the report again, so a later failure is announced anew.
            failureReported_ = false;
            unsavedProblem_.reset();
            return;
        }
        problem = ": " + result.error().description();
    } catch (const PrivateFolderError& error) {
        problem = ". " + std::string(error.what());
    }
    // Of several failed saves in a row only the first is reported, though each later setter
    // retries the write.
    if (failureReported_) return;
    failureReported_ = true;
    unsavedProblem_ = "The settings could not be saved to " + StateFile::quoted(file_) + problem +
                      " They are kept and saved with the next change that can be written.";
    report(*unsavedProblem_);
}

void UserDefaults::report(const std::string& sentence) const {
    if (reporter_) reporter_(sentence);
    else std::cerr << "Quorvex: " << sentence << '\n';
}

void UserDefaults::setReporter(Reporter reporter) {
    // Replaced before the replay below, so the pending sentence goes to the new listener. An empty
    // reporter sends later reports to standard error.
    reporter_ = std::move(reporter);
    // A save that failed before is told to the new listener too.
    if (reporter_ && unsavedProblem_) reporter_(*unsavedProblem_);
}

UserDefaults::ObserverIdentifier UserDefaults::addObserver(Observer observer) {
    return observers_.add(std::move(observer));
}

void UserDefaults::removeObserver(ObserverIdentifier identifier) { observers_.remove(identifier); }

} // namespace quorvex
