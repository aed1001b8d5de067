#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/ObserverList.hpp"

namespace quorvex {

// The user's typed preferences: one JSON object of keys to values (Booleans, integers, doubles,
// strings, arrays and dictionaries), kept in memory and written to its file after every change.
// Keys are used exactly as given: a "/" in a key (file paths are keys) is part of the key, not a
// group. The file is read once, when the store is made.
//
// Nothing here throws to the caller and nothing the user had is lost: a file that cannot be read
// (see StateFile: a regular file of at most StateFile::settingsLimit, never through a link) or is
// not a JSON object is moved aside to "<file>.bak" (a free numbered name when that one is taken),
// the store starts empty and setAsideNotice() says so for the window; a folder of the file that
// is a symbolic link is neither read nor written, which setAsideNotice() says too; a change that cannot be written stays in memory and is
// written with the next change that succeeds. Problems go to the reporter, a failing write once
// until a write succeeds again.
//
// Main thread only.
class UserDefaults {
public:
    using Value = nlohmann::json;
    using Reporter = std::function<void(const std::string& sentence)>;
    using Observer = std::function<void(const std::string& key)>;
    using ObserverIdentifier = ObserverList<const std::string&>::Identifier;

    // The store over the given file. The default reporter writes to standard error.
    explicit UserDefaults(std::filesystem::path file, Reporter reporter = {});
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The application's store over "$XDG_CONFIG_HOME/Quorvex/defaults.json", made on first use.
    static UserDefaults& standard();

    const std::filesystem::path& file() const { return file_; }

    // The stored value, of whatever type, or nothing.
    std::optional<Value> object(const std::string& key) const;
    bool contains(const std::string& key) const { return values_.contains(key); }

    // Strict readings: a value only when one of that type is stored. An integer is also a double.
    std::optional<bool> boolValue(const std::string& key) const;
    std::optional<int64_t> integerValue(const std::string& key) const;
    std::optional<double> doubleValue(const std::string& key) const;
    std::optional<std::string> stringValue(const std::string& key) const;
    std::optional<Value> arrayValue(const std::string& key) const;
    std::optional<Value> dictionaryValue(const std::string& key) const;

    // Lenient readings with a zero default: numbers and numeric text convert; a Boolean reads as
    // true for a non-zero number and for the text "true", "yes" (any case) or a non-zero number.
    bool boolForKey(const std::string& key) const;
    int64_t integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;

    // Each change is written at once and then told to the observers (a value set to what is stored
    // already is told, and not written).
    void setBool(const std::string& key, bool value);
    void setInteger(const std::string& key, int64_t value);
    void setDouble(const std::string& key, double value);
    void setString(const std::string& key, const std::string& value);
    // Any JSON value; null removes the key.
    void setObject(const std::string& key, Value value);
    void remove(const std::string& key);
    // Several keys in one write (a null value removes its key); observers hear each key.
    void setObjects(const std::vector<std::pair<std::string, Value>>& entries);

    // While one is alive, changes are told at once but written together, once, when the last one
    // ends: opening a document remembers it among the recent ones and saves the session in one
    // write. Keep one to code that asks the user nothing.
    class Batch {
    public:
        explicit Batch(UserDefaults& defaults) : defaults_(defaults) { ++defaults_.batches_; }
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        UserDefaults& defaults_;
    };

    // Observers are told the key after each change made through this store. Changes that other
    // processes make to the file are not followed: they are seen at the next start.
    ObserverIdentifier addObserver(Observer observer);
    void removeObserver(ObserverIdentifier identifier);

    // Where problems go from now on (the window, once it is up); nothing goes back to standard
    // error. A save failure not yet followed by a successful save is told to it at once.
    void setReporter(Reporter reporter);

    // Whether every change so far is on disk.
    bool isSaved() const { return saved_; }
    // The sentence that tells the user the file was found unusable and set aside (or could not
    // be); nothing when it was read as it was.
    const std::optional<std::string>& setAsideNotice() const { return setAsideNotice_; }

private:
    void load();
    void moveAside(const std::string& problem);
    void store(const std::string& key, Value value);
    // Puts the value in (null: takes the key out); whether that changed what is stored.
    bool put(const std::string& key, Value value);
    void save();
    // Saves now, or when the last batch ends.
    void saveOrDefer();
    void report(const std::string& sentence) const;

    std::filesystem::path file_;
    Reporter reporter_;
    Value values_ = Value::object();
    ObserverList<const std::string&> observers_;
    bool saved_ = true;
    int batches_ = 0;
    bool savesAfterBatch_ = false;
    bool failureReported_ = false;
    // Set when an unreadable file could not be moved aside: it must not be written over.
    std::optional<std::string> keptFileProblem_;
    std::optional<std::string> setAsideNotice_;
    // The sentence of the last failed save, until a save succeeds.
    std::optional<std::string> unsavedProblem_;
};

} // namespace quorvex
