/*
 * Exercises the pattern assistant against a fake model server on the loopback interface. A test
 * queues raw HTTP replies, points the assistant's settings at the server, makes a request and then
 * inspects the result and what the server received. The settings source is shared by the whole
 * process, so the fixture installs it before each test and clears it afterwards. The last test
 * drives the HTTP client underneath directly, with replies written out byte by byte.
 */
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "Intelligence/LoopbackHTTPClient.hpp"
#include "Intelligence/PatternAssistant.hpp"
#include "Support/FakeModelServer.hpp"

namespace quorvex {
namespace {

using quorvex::testing::FakeModelServer;
namespace Assistant = PatternAssistant;

// The three opening braces after "choices" matter: the outermost makes an array, the next its
// single object, and the innermost the first key and value. With one pair fewer, the JSON library
// would build an object instead of an array.
std::string completion(const nlohmann::json& content) {
    return nlohmann::json{{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump();
}

// The suggestion is JSON inside JSON: the object is dumped to text, and that text becomes the
// message's content. A reader therefore has to parse twice, first the reply and then the content.
std::string suggestion(std::string_view pattern, std::string_view explanation) {
    return completion(nlohmann::json{{"pattern", pattern}, {"explanation", explanation}}.dump());
}

// A port on 127.0.0.1 where nothing listens.
int closedPort() {
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // Value initialisation leaves the port at 0, which asks bind for a free port. getsockname then
    // overwrites the address with the port chosen, and closing the socket leaves nobody listening
    // there.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

class PatternAssistantTest : public ::testing::Test {
protected:
    // The closure copies both strings, because the source is called long after this function has
    // returned.
    void use(std::string address, std::string model = "test-model") {
        Assistant::setSettingsSource([=] { return ModelSettings{address, model}; });
    }
    void SetUp() override { use(server.address()); }
    // Without this the source would go on naming a server that is destroyed with the fixture.
    void TearDown() override { Assistant::setSettingsSource([] { return ModelSettings{}; }); }

    // The sentence of the failure of a suggestion, or "" when it succeeded.
    std::string suggestionFailure() {
        // Only AssistantError is turned into a sentence; another exception escapes and fails the
        // test. A request that returns without throwing counts as success.
        try {
            Assistant::suggestPattern(Assistant::settings(), "digits", std::nullopt);
            return "";
        } catch (const Assistant::AssistantError& error) {
            return error.what();
        }
    }

    FakeModelServer server;
};

TEST_F(PatternAssistantTest, ASuggestionIsAskedWithTheSchemaAndComesBackTrimmed) {
    // The surrounding whitespace includes a no-break space and a line separator, so trimming has
    // to know more than ASCII. The space inside the pattern must survive.
    server.enqueue({FakeModelServer::http(200, suggestion(" \n^\\d+ \\d+$\t\n", "\u00a0Two numbers. \u2028"))});
    auto result = Assistant::suggestPattern(Assistant::settings(), "two numbers", std::string("12 34\n56 78"));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (PatternSuggestion{"^\\d+ \\d+$", "Two numbers."}));

    // This has to stop the test on failure, since the next line indexes the first request.
    ASSERT_EQ(server.requests().size(), 1u);
    std::string raw = server.requests()[0];
    nlohmann::json request = nlohmann::json::parse(raw);
    EXPECT_EQ(request["model"], "test-model");
    EXPECT_EQ(request["stream"], false);
    ASSERT_EQ(request["messages"].size(), 2u);
    EXPECT_EQ(request["messages"][0]["role"], "system");
    EXPECT_EQ(request["messages"][0]["content"], Assistant::instructions);
    EXPECT_EQ(request["messages"][1]["content"],
              "Write a regular expression that matches: two numbers\n\nThe text it will run over looks like this:\n"
              "12 34\n56 78");
    const auto& format = request["response_format"];
    EXPECT_EQ(format["type"], "json_schema");
    const auto& schema = format["json_schema"]["schema"];
    EXPECT_EQ(schema["type"], "object");
    EXPECT_FALSE(schema.contains("description"));
    EXPECT_EQ(schema["properties"]["pattern"]["description"],
              "The ICU regular expression, with no surrounding slashes or quotes.");
    EXPECT_EQ(schema["properties"]["explanation"]["description"], "One or two sentences on how the pattern works.");
    // The order is looked up in the raw text because parsing loses it: the library's default
    // object sorts its keys, which would put "explanation" before "pattern" whatever was sent.
    EXPECT_LT(raw.find("\"pattern\":{"), raw.find("\"explanation\":{")) << "properties in their order";
}

TEST_F(PatternAssistantTest, AnExplanationIsPlainTextTrimmed) {
    server.enqueue({FakeModelServer::http(200, completion("\n  It finds runs of digits.\n\nNothing else. \n"))});
    EXPECT_EQ(Assistant::explain(Assistant::settings(), "\\d+"), "It finds runs of digits.\n\nNothing else.");
    nlohmann::json request = nlohmann::json::parse(server.requests().at(0));
    EXPECT_FALSE(request.contains("response_format"));
    std::string prompt = request["messages"][1]["content"];
    // The fixed text is 134 characters and the pattern "\d+" is 3. Together with the checks of the
    // beginning and the end, the length shows that nothing else slipped into the prompt.
    EXPECT_EQ(prompt.size(), 134u + 3u);
    EXPECT_TRUE(prompt.starts_with("Explain, in two or three plain sentences for someone who does not know regular "
                                   "expressions, what this ICU regular expression matches: "));
    EXPECT_TRUE(prompt.ends_with(": \\d+"));
}

// The cases run from a readable answer with nothing in it, through replies that break at the outer
// or the inner JSON, to HTTP statuses and size. Each must give its own fixed sentence, and none
// may cause a second request.
TEST_F(PatternAssistantTest, FailedAnswersSayWhatWentWrong) {
    const std::string twoMiB(2 * 1024 * 1024, 'x');
    struct Case {
        const char* what;
        std::string reply;
        std::string_view sentence;
    };
    const Case cases[] = {
        {"empty pattern", FakeModelServer::http(200, suggestion(" \n \t", "An explanation.")), Assistant::emptyAnswer},
        {"reply not JSON", FakeModelServer::http(200, "{\"choices\": ["), "The language model sent an answer that could not be read."},
        {"answer not JSON", FakeModelServer::http(200, completion("pattern: \\d+")), "The language model sent an answer that could not be read."},
        {"schema mismatch", FakeModelServer::http(200, completion(R"({"regex":"\\d+","explanation":"x"})")),
         "The language model's answer did not have the requested form."},
        {"pattern not text", FakeModelServer::http(200, completion(R"({"pattern":7,"explanation":"x"})")),
         "The language model's answer did not have the requested form."},
        {"no choices", FakeModelServer::http(200, "{}"), "The language model's answer did not have the requested form."},
        {"loading", FakeModelServer::http(503, "{\"error\":\"loading model\"}"), Assistant::stillLoading},
        {"server error", FakeModelServer::http(500, "{}"), Assistant::notAvailable},
        {"redirect", FakeModelServer::http(302, "", "Location: " + server.address() + "2\r\n"),
         "The language model's server answered with a redirect, which is not followed."},
        {"2 MiB reply", FakeModelServer::http(200, twoMiB), "The language model's answer was too long."},
    };
    for (const Case& c : cases) {
        // A new server for each case starts the request count at zero, so the check for exactly
        // one request is not disturbed by earlier cases.
        FakeModelServer fresh;
        fresh.enqueue({c.reply});
        use(fresh.address());
        EXPECT_EQ(suggestionFailure(), c.sentence) << c.what;
        EXPECT_EQ(fresh.requests().size(), 1u) << c.what << ": one request, no retry, no redirect followed";
    }

    FakeModelServer empty;
    empty.enqueue({FakeModelServer::http(200, completion(" \n "))});
    use(empty.address());
    // suggestionFailure asks only for suggestions, so explain gets its own try block, which also
    // allows the kind to be checked beside the sentence.
    try {
        Assistant::explain(Assistant::settings(), "a");
        ADD_FAILURE() << "an empty explanation is a failure";
    } catch (const Assistant::AssistantError& error) {
        EXPECT_EQ(error.what(), Assistant::emptyAnswer);
        EXPECT_EQ(error.kind(), Assistant::AssistantError::Kind::emptyAnswer);
    }
}

// Addresses are judged before anything is sent: one that is not loopback is refused without a
// connection, and a malformed one gets a different reason. The server's connection count is the
// evidence.
TEST_F(PatternAssistantTest, AvailabilityIsCheckedFirstAndNothingButThisComputerIsContacted) {
    EXPECT_EQ(Assistant::unavailableReason(), std::nullopt);
    ASSERT_TRUE(server.waitForConnections(1));

    // The address still answers; the empty model name alone makes the assistant count as not set
    // up.
    use(server.address(), "");
    EXPECT_EQ(Assistant::unavailableReason(), Assistant::notSetUp);
    EXPECT_EQ(suggestionFailure(), Assistant::notSetUp);

    const std::string port = std::to_string(server.port());
    for (std::string address : {"http://0.0.0.0:" + port + "/v1/chat/completions", "http://[::]:" + port + "/",
                                "http://example.invalid:" + port + "/", "http://127.0.0.1@example.invalid:" + port + "/",
                                "http://10.0.0.1:" + port + "/", std::string("https://example.invalid/")}) {
        use(address);
        EXPECT_EQ(Assistant::unavailableReason(), Assistant::notOnThisComputer) << address;
        EXPECT_EQ(suggestionFailure(), Assistant::notOnThisComputer) << address;
    }
    // Connections are accepted in order, so a stray one would be counted before this request's.
    server.enqueue({FakeModelServer::http(200, suggestion("x", "y"))});
    use(server.address());
    EXPECT_EQ(suggestionFailure(), "");
    // The three are the probe of the first availability check, the probe made before this
    // suggestion, and the suggestion's own request.
    EXPECT_EQ(server.connections(), 3) << "nothing but the loopback probes and the one request reached the server";

    // These fail as addresses rather than as foreign hosts: no scheme, a scheme other than HTTP,
    // and a port above 65535.
    for (std::string address : {"127.0.0.1:" + port, "ftp://127.0.0.1:" + port + "/", std::string("http://127.0.0.1:99999/")}) {
        use(address);
        EXPECT_EQ(Assistant::unavailableReason(), Assistant::notAvailable) << address;
    }

    use("http://127.0.0.1:" + std::to_string(closedPort()) + "/v1/chat/completions");
    EXPECT_EQ(Assistant::unavailableReason(), Assistant::notRunning);
    EXPECT_EQ(suggestionFailure(), Assistant::notRunning);
    // The name localhost is accepted as this computer, so the failure is that nothing is running
    // there, not that the host is foreign.
    use("http://localhost:" + std::to_string(closedPort()) + "/");
    EXPECT_EQ(suggestionFailure(), Assistant::notRunning);
}

TEST_F(PatternAssistantTest, ACancelledRequestEndsAtOnceWithNothing) {
    // The second value holds the reply back until release(), so the request is still waiting when
    // it is cancelled.
    server.enqueue({FakeModelServer::http(200, suggestion("late", "late")), true});
    std::atomic<bool> cancelled{false};
    ModelSettings settings = Assistant::settings();
    auto request = std::async(std::launch::async,
                              [&] { return Assistant::suggestPattern(settings, "x", std::nullopt, &cancelled); });
    // Cancelling only after the request has arrived makes sure the wait for the reply is
    // interrupted, not a request that had yet to start.
    ASSERT_TRUE(server.waitForRequests(1));
    cancelled = true;
    // The ten seconds only bound a hang, which get() would otherwise wait out. Cancellation is
    // reported as an empty result and not as an error.
    ASSERT_EQ(request.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(request.get(), std::nullopt);
    server.release();
}

// The description goes in exactly as given, so " a " leaves two spaces before the letter. An empty
// sample is treated like a missing one and does not add the heading for it.
TEST(PatternAssistantPrompt, AnEmptyOrMissingSampleAddsNothing) {
    EXPECT_EQ(Assistant::suggestionPrompt("", std::nullopt), "Write a regular expression that matches: ");
    EXPECT_EQ(Assistant::suggestionPrompt(" a ", std::string()), "Write a regular expression that matches:  a ");
}

TEST(LoopbackHTTPClient, ReadsChunkedAndCloseDelimitedRepliesAndGivesUpAtTheDeadline) {
    struct Case {
        const char* what;
        std::string raw;
        std::variant<LoopbackHTTPClient::Response, LoopbackHTTPClient::Failure> expected;
    };
    using Failure = LoopbackHTTPClient::Failure;
    // Chunk sizes are hexadecimal: 5 and 7 give the 12 bytes of "hello, world", with the extension
    // after ";" ignored, and 20 announces 32 bytes. A body shorter than its Content-Length is
    // malformed, whereas without a length the closed connection marks the end.
    const Case cases[] = {
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n7;x=y\r\n, world\r\n0\r\n\r\n",
         LoopbackHTTPClient::Response{200, "hello, world"}},
        {"close-delimited", "HTTP/1.0 201 Created\r\n\r\nuntil the end", LoopbackHTTPClient::Response{201, "until the end"}},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", Failure::malformed},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", Failure::malformed},
        {"chunked too large", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n20\r\n" + std::string(32, 'x') + "\r\n0\r\n\r\n",
         Failure::tooLarge},
        {"close-delimited too large", "HTTP/1.1 200 OK\r\n\r\n" + std::string(40, 'x'), Failure::tooLarge},
    };
    for (const Case& c : cases) {
        FakeModelServer server;
        server.enqueue({c.raw});
        auto address = std::get<LoopbackAddress>(parseLoopbackAddress(server.address()));
        // The limit of 16 applies to the body: "until the end" has 13 bytes and passes, although
        // its status line alone is longer than 16. The bodies of 32 and 40 bytes fail.
        auto result = LoopbackHTTPClient::post(address, "{}", {.maximumReplyBytes = 16});
        // The alternative held by the expected value decides which kind of result is required; the
        // pointer is asserted before use because get_if gives null for the other kind.
        if (auto* response = std::get_if<LoopbackHTTPClient::Response>(&c.expected)) {
            auto* got = std::get_if<LoopbackHTTPClient::Response>(&result);
            ASSERT_TRUE(got) << c.what;
            EXPECT_EQ(got->status, response->status) << c.what;
            EXPECT_EQ(got->body, response->body) << c.what;
        } else {
            auto* failure = std::get_if<Failure>(&result);
            ASSERT_TRUE(failure) << c.what;
            EXPECT_EQ(*failure, std::get<Failure>(c.expected)) << c.what;
        }
    }

    FakeModelServer slow;
    // The reply is held back, so only the 200 ms deadline can end the call.
    slow.enqueue({FakeModelServer::http(200, "{}"), true});
    auto address = std::get<LoopbackAddress>(parseLoopbackAddress(slow.address()));
    auto result = LoopbackHTTPClient::post(address, "{}", {.timeout = std::chrono::milliseconds(200)});
    ASSERT_EQ(result.index(), 1u);
    EXPECT_EQ(std::get<Failure>(result), Failure::timedOut);
    slow.release();
}

} // namespace
} // namespace quorvex
