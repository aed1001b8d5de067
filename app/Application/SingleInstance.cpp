#include "Application/SingleInstance.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>

#include "Platform/Paths.hpp"

namespace quorvex {

namespace {

// A message is the paths, each ended by a NUL, and one more NUL; the answer is one byte.
constexpr char acknowledgement = '\n';
constexpr qint64 maximumMessageSize = 4 * 1024 * 1024;
constexpr int answerTimeoutMilliseconds = 10'000;

bool peerIsThisUser(int descriptor) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == ::getuid();
}

bool writeAll(int descriptor, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t count = ::send(descriptor, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        written += static_cast<std::size_t>(count);
    }
    return true;
}

bool awaitAcknowledgement(int descriptor) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(answerTimeoutMilliseconds);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{descriptor, POLLIN, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char answer = 0;
        ssize_t count = ::recv(descriptor, &answer, 1, 0);
        if (count < 0 && errno == EINTR) continue;
        return count == 1 && answer == acknowledgement;
    }
}

// Splits a complete message into its paths; absent while the closing NUL has not arrived.
std::optional<std::vector<std::string>> parseMessage(const QByteArray& bytes) {
    std::vector<std::string> paths;
    qsizetype start = 0;
    for (;;) {
        qsizetype end = bytes.indexOf('\0', start);
        if (end < 0) return std::nullopt;
        if (end == start) return paths;
        paths.emplace_back(bytes.constData() + start, static_cast<std::size_t>(end - start));
        start = end + 1;
    }
}

} // namespace

namespace SingleInstance {

std::optional<std::filesystem::path> socketPath() {
    // A runtime folder that is not ours alone (someone else's, open to others, a link) could let
    // another user place or hide the socket: it is passed over.
    auto privateRuntimeFolder = []() -> std::optional<std::filesystem::path> {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime || !std::filesystem::path(runtime).is_absolute()) return std::nullopt;
        struct stat status {};
        // A missing one is made here, and so is ours.
        if (::lstat(runtime, &status) != 0 && errno == ENOENT) {
            std::error_code ignored;
            std::filesystem::create_directories(runtime, ignored);
            std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, ignored);
        }
        if (::lstat(runtime, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
            (status.st_mode & 077) != 0)
            return std::nullopt;
        return std::filesystem::path(runtime);
    };
    // In order: the runtime folder; the per-user folder in the shared temporary folder, unless
    // another user made it first; the user's own cache folder, which nobody else can write to.
    std::vector<std::function<std::filesystem::path()>> candidates;
    if (auto runtime = privateRuntimeFolder())
        candidates.push_back([runtime] { return Paths::createPrivateFolder(*runtime, "Quorvex"); });
    candidates.push_back([] {
        return Paths::createPrivateFolder(std::filesystem::temp_directory_path(), "Quorvex-" + std::to_string(::getuid()));
    });
    candidates.push_back([] { return Paths::createPrivateFolder(Paths::cacheHome(), "Quorvex"); });
    for (const auto& candidate : candidates) {
        try {
            std::filesystem::path socket = candidate() / "instance";
            if (socket.string().size() < sizeof(sockaddr_un::sun_path)) return socket;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

bool handOver(const std::vector<std::string>& paths, const std::filesystem::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string name = socket.string();
    if (name.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);

    int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return false;
    std::string message;
    for (const auto& path : paths) message += path + '\0';
    message += '\0';
    bool delivered = ::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     peerIsThisUser(descriptor) && writeAll(descriptor, message) && awaitAcknowledgement(descriptor);
    ::close(descriptor);
    return delivered;
}

} // namespace SingleInstance

InstanceServer::InstanceServer(QObject* parent) : QObject(parent), server_(new QLocalServer(this)) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &InstanceServer::accept);
}

InstanceServer::~InstanceServer() = default;

bool InstanceServer::listen(const std::filesystem::path& socket) {
    QString name = QString::fromStdString(socket.string());
    if (server_->listen(name)) return true;
    // Nobody answered at this path (the caller tried first): the file is a dead instance's.
    QLocalServer::removeServer(name);
    return server_->listen(name);
}

void InstanceServer::accept() {
    while (QLocalSocket* connection = server_->nextPendingConnection()) {
        connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
        if (!peerIsThisUser(static_cast<int>(connection->socketDescriptor()))) {
            connection->abort();
            continue;
        }
        auto received = std::make_shared<QByteArray>();
        connect(connection, &QLocalSocket::readyRead, this, [this, connection, received] {
            received->append(connection->readAll());
            if (received->size() > maximumMessageSize) {
                connection->abort();
                return;
            }
            auto paths = parseMessage(*received);
            if (!paths) return;
            std::vector<std::string> absolute;
            for (auto& path : *paths)
                if (std::filesystem::path(path).is_absolute()) absolute.push_back(std::move(path));
            QObject::disconnect(connection, &QLocalSocket::readyRead, this, nullptr);
            connection->write(&acknowledgement, 1);
            connection->disconnectFromServer();
            // Opening may show an alert, whose event loop deletes the finished connection: the
            // files are opened once this slot of the connection has returned.
            QMetaObject::invokeMethod(
                this, [this, absolute = std::move(absolute)] {
                    if (onOpenFiles) onOpenFiles(absolute);
                },
                Qt::QueuedConnection);
        });
    }
}

} // namespace quorvex
