/*
 * Checks the helper's wire protocol with no helper running. Requests and replies are encoded and
 * decoded in memory, then framed messages cross a local socket pair. In the framing test each read
 * consumes what an earlier write left in the stream, so the order of its steps matters.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "helper-kit/HelperProtocol.hpp"

using namespace quorvex;
using namespace quorvex::HelperProtocol;

namespace {
// The reply to a link request that succeeded: a reply, carrying no refusal.
const std::optional<std::optional<std::string>> linkMade{std::in_place};
}

TEST(HelperProtocol, RequestsRoundTrip) {
    EXPECT_EQ(decodeRequest(encodeRequest(FetchVersion{})), Request(FetchVersion{}));
    // The space and the quotes in the tool path show that encoding escapes strings and decoding
    // restores them.
    InstallLink install{"/usr/local/bin/quorvex", "/opt/a \"b\"/quorvex"};
    EXPECT_EQ(decodeRequest(encodeRequest(install)), Request(install));
    EXPECT_EQ(decodeVersionReply(encodeVersionReply("2.0")), "2.0");
    // Comparing with std::nullopt would test the outer optional, which holds a value here;
    // linkMade is empty only inside.
    EXPECT_EQ(decodeInstallReply(encodeInstallReply(std::nullopt)), linkMade);
    EXPECT_EQ(decodeInstallReply(encodeInstallReply("toolMissing(\"/x\")")), std::string("toolMissing(\"/x\")"));
}

TEST(HelperProtocol, RefusesEverythingButAKnownWellFormedRequest) {
    const char* bodies[] = {
        "",
        "not json",
        "[\"fetchVersion\"]",
        R"({"request":"uninstall"})",
        R"({"request":7})",
        R"({"request":"fetchVersion","extra":1})",
        R"({"request":"installLink","destination":"/usr/local/bin/q"})",
        R"({"request":"installLink","destination":"/usr/local/bin/q","tool":1})",
        R"({"request":"installLink","destination":"usr/local/bin/q","tool":"/t"})",
        R"({"request":"installLink","destination":"/usr/local/bin/q","tool":"t"})",
        R"({"request":"installLink","destination":"","tool":"/t"})",
        R"({"request":"installLink","destination":"/usr/local/bin/q\u0000x","tool":"/t"})",
        R"({"request":"installLink","destination":"/usr/local/bin/q\nx","tool":"/t"})",
        R"({"request":"installLink","destination":"/usr/local/bin/q","tool":"/t\u007f"})",
        "{\"request\":\"installLink\",\"destination\":\"/usr/local/bin/\xff\",\"tool\":\"/t\"}",
    };
    for (const char* body : bodies) EXPECT_EQ(decodeRequest(body), std::nullopt) << body;
}

TEST(HelperProtocol, FramesAreLengthPrefixedAndBounded) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(10); };
    std::string largest(maxMessageBytes, 'x');
    ASSERT_TRUE(writeMessage(pair[0], "{}", soon()));
    // Nothing reads until both writes are done, so the two frames must fit in the socket's buffers
    // together.
    ASSERT_TRUE(writeMessage(pair[0], largest, soon()));
    // The refused message must leave no bytes behind, or the read expected to time out would find
    // them.
    EXPECT_FALSE(writeMessage(pair[0], largest + "x", soon()));
    std::string body;
    EXPECT_EQ(readMessage(pair[1], body, soon()), ReadStatus::message);
    EXPECT_EQ(body, "{}");
    EXPECT_EQ(readMessage(pair[1], body, soon()), ReadStatus::message);
    EXPECT_EQ(body, largest);
    EXPECT_EQ(readMessage(pair[1], body, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)),
              ReadStatus::timedOut);

    // The prefix is big-endian: 0x00010001 is 65537. No body follows, so the length alone must
    // decide.
    ASSERT_EQ(::write(pair[0], "\x00\x01\x00\x01", 4), 4); // one byte over the limit
    EXPECT_EQ(readMessage(pair[1], body, soon()), ReadStatus::oversized);
    ASSERT_EQ(::write(pair[0], "\x00\x00\x00\x00", 4), 4);
    EXPECT_EQ(readMessage(pair[1], body, soon()), ReadStatus::malformed);
    // Nine bytes are promised and two sent; the shutdown then ends the stream inside the frame.
    ASSERT_EQ(::write(pair[0], "\x00\x00\x00\x09{}", 6), 6);
    ::shutdown(pair[0], SHUT_WR);
    EXPECT_EQ(readMessage(pair[1], body, soon()), ReadStatus::malformed); // truncated
    // The same end of stream between frames counts as closed.
    EXPECT_EQ(readMessage(pair[1], body, soon()), ReadStatus::closed);
    ::close(pair[0]);
    ::close(pair[1]);
}
