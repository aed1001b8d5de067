#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

struct HelperDaemonSettings {
    std::string expectedCaller;  // the only executable allowed to connect
    std::string installedTool;   // the only file a link may point to
    std::vector<std::string> permittedDirectories;
    // A connection that sends nothing for this long is closed.
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(30);
};

// Serves the connections of the helper daemon: checks who is calling, then answers each request
// on its own. Holds only its settings, so one instance serves every connection on any thread.
class HelperListenerDelegate {
public:
    explicit HelperListenerDelegate(HelperDaemonSettings settings);

    // Serves one accepted connection until the caller closes it or sends something it should not;
    // an untrusted caller is dropped before anything is read. Does not close the descriptor.
    void serve(int connection) const;

    // The process at the other end runs the expected executable, which is a regular file owned by
    // root and writable by no one else.
    bool isTrusted(int connection) const;

    std::string fetchVersion() const;
    // Nothing when the link was made, else the refusal's text.
    std::optional<std::string> installLink(const std::string& destination, const std::string& tool) const;

private:
    HelperDaemonSettings settings_;
};

} // namespace quorvex
