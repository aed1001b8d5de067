/*
 * Builds chat-completions requests for a language model on this computer and turns the replies
 * into a suggested pattern or an explanation. suggestPattern and explain take the same path: guard
 * checks the settings and probes the server, a prompt is wrapped in a JSON body, and exchange
 * posts it and takes the message text out of the reply. Failures found along the way go through
 * fail as an AssistantError, while a cancelled request comes back as an empty optional. The
 * settings source is the only shared state, and sourceLock guards it.
 */
#include "Intelligence/PatternAssistant.hpp"

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <variant>

#include "Editing/LineKeyText.hpp"
#include "Intelligence/LoopbackHTTPClient.hpp"

namespace quorvex::PatternAssistant {

namespace {

using Json = nlohmann::ordered_json;
using Kind = AssistantError::Kind;

// Kept short because guard waits this long at worst before a request, and unavailableReason blocks
// its caller for the same time.
constexpr std::chrono::milliseconds probeTimeout{300};

// The answer of a suggestion, with the descriptions the model is given for its two parts.
constexpr const char* patternDescription = "The ICU regular expression, with no surrounding slashes or quotes.";
constexpr const char* explanationDescription = "One or two sentences on how the pattern works.";

// Sentences for failures of the exchange itself.
constexpr const char* unreadableAnswer = "The language model sent an answer that could not be read.";
constexpr const char* answerOfWrongForm = "The language model's answer did not have the requested form.";
constexpr const char* redirected = "The language model's server answered with a redirect, which is not followed.";
constexpr const char* answerTooLong = "The language model's answer was too long.";
constexpr const char* noAnswerInTime = "The language model did not answer in time.";

// Held for both replacing and calling the function that source() returns.
std::mutex sourceLock;
// Held in a function-local static, so it is built on first use and is ready even for a caller that
// runs during static initialization. The first function returns default settings, whose empty
// model name means not set up.
std::function<ModelSettings()>& source() {
    static std::function<ModelSettings()> function = [] { return ModelSettings{}; };
    return function;
}

Json messages(std::string_view prompt) {
    return Json::array({Json{{"role", "system"}, {"content", instructions}}, Json{{"role", "user"}, {"content", prompt}}});
}

// Because it is marked as never returning, the cases in exchange that call it need no break and
// cannot run into the next one.
[[noreturn]] void fail(Kind kind, std::string_view sentence) { throw AssistantError(kind, std::string(sentence)); }

struct Target {
    LoopbackAddress address;
    std::string model;
};

// The address to ask, or the reason it cannot be asked (and is never contacted).
std::variant<Target, std::string> resolveTarget(const ModelSettings& current) {
    // Tested before the address, so the default settings, which have an address but no model, are
    // reported as not set up.
    if (current.model.empty()) return std::string(notSetUp);
    auto parsed = parseLoopbackAddress(current.address);
    if (auto* problem = std::get_if<AddressProblem>(&parsed))
        return std::string(*problem == AddressProblem::notLoopback ? notOnThisComputer : notAvailable);
    return Target{std::get<LoopbackAddress>(parsed), current.model};
}

// Sends one request and returns the message text of the reply; none when cancelled.
std::optional<std::string> exchange(std::string_view body, const LoopbackAddress& address,
                                    const std::atomic<bool>* cancelled) {
    // The empty braces are the default Limits: a reply of at most 1,048,576 bytes within 60
    // seconds.
    auto outcome = LoopbackHTTPClient::post(address, body, {}, cancelled);
    if (auto* failure = std::get_if<LoopbackHTTPClient::Failure>(&outcome)) {
        switch (*failure) {
        case LoopbackHTTPClient::Failure::cancelled: return std::nullopt;
        case LoopbackHTTPClient::Failure::refused: fail(Kind::unavailable, notRunning);
        case LoopbackHTTPClient::Failure::timedOut: fail(Kind::failed, noAnswerInTime);
        case LoopbackHTTPClient::Failure::tooLarge: fail(Kind::failed, answerTooLong);
        case LoopbackHTTPClient::Failure::malformed: fail(Kind::failed, unreadableAnswer);
        }
    }
    auto& response = std::get<LoopbackHTTPClient::Response>(outcome);
    // Singled out before the general test below, since a server that is loading its model deserves
    // a different sentence from one that is unusable. Any status but 200 ends in an error, other
    // 2xx codes included.
    if (response.status == 503) fail(Kind::unavailable, stillLoading);
    if (response.status >= 300 && response.status < 400) fail(Kind::failed, redirected);
    if (response.status != 200) fail(Kind::unavailable, notAvailable);

    // With false as the third argument, bad JSON gives a discarded value instead of a parse
    // exception, so the user gets the sentence below.
    Json reply = Json::parse(response.body, nullptr, false);
    if (reply.is_discarded()) fail(Kind::failed, unreadableAnswer);
    const Json* content = nullptr;
    // Each level is tested before it is indexed: operator[] throws on a value of the wrong type,
    // and on a non-const object it would add a missing key as null.
    if (reply.is_object() && reply.contains("choices") && reply["choices"].is_array() && !reply["choices"].empty()) {
        const Json& choice = reply["choices"][0];
        if (choice.is_object() && choice.contains("message") && choice["message"].is_object() &&
            choice["message"].contains("content"))
            content = &choice["message"]["content"];
    }
    // content points into reply, so the text is copied out before reply is destroyed.
    if (!content || !content->is_string()) fail(Kind::failed, answerOfWrongForm);
    return content->get<std::string>();
}

// The target to ask, after the same checks as unavailableReason.
Target guard(const ModelSettings& settings) {
    auto target = resolveTarget(settings);
    if (auto* reason = std::get_if<std::string>(&target)) fail(Kind::unavailable, *reason);
    if (!LoopbackHTTPClient::canConnect(std::get<Target>(target).address, probeTimeout)) fail(Kind::unavailable, notRunning);
    return std::get<Target>(target);
}

} // namespace

void setSettingsSource(std::function<ModelSettings()> newSource) {
    std::lock_guard lock(sourceLock);
    source() = std::move(newSource);
}

ModelSettings settings() {
    std::lock_guard lock(sourceLock);
    // Runs the source while the lock is held. The source must not call settings or
    // setSettingsSource itself, as std::mutex cannot be locked twice by one thread.
    return source()();
}

std::optional<std::string> unavailableReason(const ModelSettings& settings) {
    try {
        // Only whether it throws matters here; the target is dropped, and a later request works
        // out its own.
        guard(settings);
        return std::nullopt;
    } catch (const AssistantError& error) {
        return std::string(error.what());
    }
}

std::string suggestionPrompt(std::string_view description, const std::optional<std::string>& sample) {
    std::string prompt = "Write a regular expression that matches: ";
    prompt.append(description);
    // An empty sample is treated like none, so the prompt does not announce a text that is not
    // there.
    if (sample && !sample->empty()) {
        prompt += "\n\nThe text it will run over looks like this:\n";
        prompt += *sample;
    }
    return prompt;
}

std::string explanationPrompt(std::string_view pattern) {
    std::string prompt = "Explain, in two or three plain sentences for someone who does not know "
                         "regular expressions, what this ICU regular expression matches: ";
    prompt.append(pattern);
    return prompt;
}

std::string suggestionRequest(std::string_view model, std::string_view prompt) {
    // A brace list made up of name and value pairs becomes a JSON object. ordered_json keeps the
    // members in the order written, so pattern stands before explanation in the schema.
    Json schema = {
        {"type", "object"},
        {"properties",
         {{"pattern", {{"type", "string"}, {"description", patternDescription}}},
          {"explanation", {{"type", "string"}, {"description", explanationDescription}}}}},
        {"required", Json::array({"pattern", "explanation"})},
        {"additionalProperties", false},
    };
    // Streaming is off because exchange parses the reply body as one JSON document.
    Json request = {
        {"model", model},
        {"messages", messages(prompt)},
        {"stream", false},
        {"response_format",
         {{"type", "json_schema"}, {"json_schema", {{"name", "GeneratedPattern"}, {"strict", true}, {"schema", schema}}}}},
    };
    return request.dump();
}

std::string explanationRequest(std::string_view model, std::string_view prompt) {
    // Has no response_format: an explanation is wanted as plain text, which explain uses without a
    // second parse.
    Json request = {{"model", model}, {"messages", messages(prompt)}, {"stream", false}};
    return request.dump();
}

std::optional<PatternSuggestion> suggestPattern(const ModelSettings& settings, std::string_view description,
                                                const std::optional<std::string>& sample,
                                                const std::atomic<bool>* cancelled) {
    Target target = guard(settings);
    std::optional<std::string> content =
        exchange(suggestionRequest(target.model, suggestionPrompt(description, sample)), target.address, cancelled);
    if (!content) return std::nullopt;

    // The message text is itself JSON, as the schema asked, so it is parsed a second time after
    // exchange has unpacked the reply around it.
    Json answer = Json::parse(*content, nullptr, false);
    if (answer.is_discarded()) fail(Kind::failed, unreadableAnswer);
    // The schema in the request is no guarantee of the answer's form, so both fields are checked
    // for presence and type before they are read.
    if (!answer.is_object() || !answer.contains("pattern") || !answer["pattern"].is_string() ||
        !answer.contains("explanation") || !answer["explanation"].is_string())
        fail(Kind::failed, answerOfWrongForm);
    PatternSuggestion suggestion{std::string(LineKeyText::trimmed(answer["pattern"].get<std::string>())),
                                 std::string(LineKeyText::trimmed(answer["explanation"].get<std::string>()))};
    // Tested after trimming, so a pattern of blanks counts as empty. An empty explanation is let
    // through, since the pattern is usable without it.
    if (suggestion.pattern.empty()) fail(Kind::emptyAnswer, emptyAnswer);
    return suggestion;
}

std::optional<std::string> explain(const ModelSettings& settings, std::string_view pattern,
                                   const std::atomic<bool>* cancelled) {
    Target target = guard(settings);
    std::optional<std::string> content =
        exchange(explanationRequest(target.model, explanationPrompt(pattern)), target.address, cancelled);
    if (!content) return std::nullopt;
    std::string explanation(LineKeyText::trimmed(*content));
    // Here the explanation is the whole result, so unlike in suggestPattern an empty one is an
    // error.
    if (explanation.empty()) fail(Kind::emptyAnswer, emptyAnswer);
    return explanation;
}

} // namespace quorvex::PatternAssistant
