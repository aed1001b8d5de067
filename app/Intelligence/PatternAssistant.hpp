#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvex {

// Where the language model is reached: a loopback address speaking the common chat-completions
// API, and the model's name (empty: not set up).
struct ModelSettings {
    static constexpr std::string_view addressKey = "QuorvexLanguageModelAddress";
    static constexpr std::string_view modelKey = "QuorvexLanguageModelName";
    static constexpr std::string_view defaultAddress = "http://127.0.0.1:11434/v1/chat/completions";

    std::string address{defaultAddress};
    std::string model;
};

// A suggested pattern and its explanation, both trimmed.
struct PatternSuggestion {
    std::string pattern;
    std::string explanation;
    friend bool operator==(const PatternSuggestion&, const PatternSuggestion&) = default;
};

// Asks the local language model to write a regular expression from a description, or to explain
// one. Stateless: every request is one fresh exchange with no history. Requests block; callers
// run them away from the main thread and may cancel them through the flag.
namespace PatternAssistant {

// Every failure, with the sentence the user sees.
class AssistantError : public std::runtime_error {
public:
    enum class Kind { unavailable, emptyAnswer, failed };
    AssistantError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

inline constexpr std::string_view instructions =
    "You write ICU regular expressions, the dialect used by the ICU library. ^ and $ match at line boundaries. "
    "Prefer a pattern that is simple and readable over one that is clever. Use capture groups only when the user "
    "asks for parts of the match. Never wrap the pattern in slashes or quotes.";

inline constexpr std::string_view notSetUp = "The language model is not set up.";
inline constexpr std::string_view notOnThisComputer = "The language model must run on this computer.";
inline constexpr std::string_view notRunning = "The language model is not running.";
inline constexpr std::string_view stillLoading = "The language model is still loading.";
inline constexpr std::string_view notAvailable = "The language model is not available.";
inline constexpr std::string_view emptyAnswer = "The language model did not suggest a pattern.";

// Where the settings come from (the defaults store in the application); until set, the defaults.
// Read on the main thread: requests on other threads are handed the settings they use.
void setSettingsSource(std::function<ModelSettings()> source);
ModelSettings settings();

// None when the model can be asked now, else why not. Worked out afresh on every call: a
// connection attempt of at most 300 ms, never to anything but this computer.
std::optional<std::string> unavailableReason(const ModelSettings& settings = PatternAssistant::settings());

std::string suggestionPrompt(std::string_view description, const std::optional<std::string>& sample);
std::string explanationPrompt(std::string_view pattern);
// The chat-completions request bodies.
std::string suggestionRequest(std::string_view model, std::string_view prompt);
std::string explanationRequest(std::string_view model, std::string_view prompt);

// None when cancelled; failures throw AssistantError.
std::optional<PatternSuggestion> suggestPattern(const ModelSettings& settings, std::string_view description,
                                                const std::optional<std::string>& sample,
                                                const std::atomic<bool>* cancelled = nullptr);
std::optional<std::string> explain(const ModelSettings& settings, std::string_view pattern,
                                   const std::atomic<bool>* cancelled = nullptr);

} // namespace PatternAssistant
} // namespace quorvex
