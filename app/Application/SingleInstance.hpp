#pragma once

#include <QObject>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLocalServer;

namespace quorvex {

// One running application per user: a later start hands its files to the running one over a
// local socket in a private folder and exits.
namespace SingleInstance {

// The socket's path, its folder made private (0700) first: under $XDG_RUNTIME_DIR when that is a
// folder of this user's closed to others, else in a per-user folder of the temporary folder that
// is this user's own, else in the user's cache folder. Absent when no private folder can be made.
std::optional<std::filesystem::path> socketPath();

// Gives paths (absolute) to the instance listening on socket; true when it took them. False when
// nobody listens there, the listener is another user's, or it does not answer in time.
bool handOver(const std::vector<std::string>& paths, const std::filesystem::path& socket);

} // namespace SingleInstance

// The running instance's end: accepts hand-overs from this user's processes only.
class InstanceServer : public QObject {
    Q_OBJECT
public:
    explicit InstanceServer(QObject* parent = nullptr);
    ~InstanceServer() override;

    // Listens on socket, replacing a stale socket file left by an instance that died.
    bool listen(const std::filesystem::path& socket);

    // Called on the main thread with the absolute paths of each hand-over (maybe none).
    std::function<void(const std::vector<std::string>&)> onOpenFiles;

private:
    void accept();

    QLocalServer* server_;
};

} // namespace quorvex
