#include "shell/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include "platform/utf8_path.h"
#include "shell_core/instance_message.h"

namespace quorvel::shell {

namespace {
// How long a later launch waits for the holder of the lock to be reachable: the holder opens
// its endpoint right after it takes the lock, so only a broken instance takes this long.
constexpr int hand_over_patience_ms = 5000;
}  // namespace

SingleInstance::SingleInstance(InstancePlaces places, Handler handler)
    : places_(std::move(places)), handler_(std::move(handler)) {}

// The server removes its socket by the address it listens on, which may name the folder through
// the descriptor address_ holds: it closes while that descriptor is still open.
SingleInstance::~SingleInstance() {
    if (server_) server_->close();
}

std::expected<bool, std::string> SingleInstance::claim(const QStringList& args) {
    notes_ = places_.refused;
    if (places_.lock_file.empty()) {
        notes_.push_back("no private folder for the instance lock: later launches start instances of their own");
        return true;
    }
    auto lock = platform::InstanceLock::try_lock(places_.lock_file);
    if (!lock) {
        notes_.push_back(lock.error() + ": later launches start instances of their own");
        return true;
    }
    if (!lock->held()) {
        auto handed = hand_over(args);
        if (!handed) return std::unexpected(handed.error());
        return false;
    }
    lock_ = std::move(*lock);
    if (!listen()) notes_.push_back("no endpoint could be opened: later launches cannot reach this instance");
    return true;
}

bool SingleInstance::listen() {
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::on_connection);
    for (const std::string& endpoint : places_.endpoints) {
        auto address = platform::EndpointAddress::of(endpoint);
        if (!address) {
            notes_.push_back("cannot listen on " + endpoint + ": " + address.error());
            continue;
        }
        QString name = QString::fromStdString(address->text());
        // Whatever is at the name now is left over from a process that no longer holds the lock.
        QLocalServer::removeServer(name);
        if (!server_->listen(name)) {
            notes_.push_back("cannot listen on " + endpoint + ": " + server_->errorString().toStdString());
            continue;
        }
        if (auto noted = lock_.write_note(endpoint); !noted) {
            notes_.push_back("cannot record the endpoint in " + path_to_utf8(places_.lock_file) + ": " + noted.error());
            server_->close();
            continue;
        }
        address_ = std::move(*address);
        return true;
    }
    return false;
}

namespace {

// Hands the launch to whoever listens at endpoint: true once it has, false when nobody could be
// reached there (last_error then says why), an error when the other end is not this user's.
std::expected<bool, std::string> hand_to(const std::string& endpoint, const std::filesystem::path& lock_file,
                                         const QStringList& args, QString& last_error) {
    auto address = platform::EndpointAddress::of(endpoint);
    if (!address) {
        last_error = QString::fromStdString(address.error());
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(address->text()));
    if (!socket.waitForConnected(500)) {
        last_error = socket.errorString();
        return false;
    }
    auto same_user = platform::peer_is_this_user(socket.socketDescriptor());
    if (!same_user || !*same_user) {
        socket.abort();
        return std::unexpected("another instance holds " + path_to_utf8(lock_file) + ", but " + endpoint +
                               (same_user ? " is served by another user" : " cannot be checked: " + same_user.error()) +
                               "; the launch is not handed over");
    }
    instance_message::Launch launch{{}, QDir::currentPath().toStdString()};
    for (const QString& arg : args) launch.args.push_back(arg.toStdString());
    socket.write(QByteArray::fromStdString(instance_message::encode(launch)));
    socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(1000);
    return true;
}

}  // namespace

std::expected<void, std::string> SingleInstance::hand_over(const QStringList& args) {
    QDeadlineTimer deadline(hand_over_patience_ms);
    std::string endpoint;
    QString last_error = QStringLiteral("it has not said where");
    for (;;) {
        endpoint = platform::read_lock_note(places_.lock_file);
        if (!endpoint.empty()) {
            auto handed = hand_to(endpoint, places_.lock_file, args, last_error);
            if (!handed) return std::unexpected(handed.error());
            if (*handed) return {};
        }
        if (deadline.hasExpired()) break;
        QThread::msleep(100);
    }
    return std::unexpected("another instance holds " + path_to_utf8(places_.lock_file) + " but cannot be reached" +
                           (endpoint.empty() ? std::string() : " at " + endpoint) + " (" + last_error.toStdString() +
                           "); not starting a second one");
}

void SingleInstance::on_connection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // A launch sends one short line at once and goes. Anything else on this endpoint, even
        // from this user, must not grow the program's memory or hold it open: the line, the time
        // and the number of connections at once are bounded.
        if (open_connections_ >= max_instance_connections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++open_connections_;
        connect(socket, &QObject::destroyed, this, [this] { --open_connections_; });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        socket->setReadBufferSize(max_instance_line);
        QTimer::singleShot(instance_connection_time, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        // Only a launch of this user (on Windows: in this logon session) may hand anything
        // over; the endpoint's own access rights are the first guard, this is the second.
        if (auto same_user = platform::peer_is_this_user(socket->socketDescriptor()); !same_user || !*same_user) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto read = [this, socket] {
            if (!socket->canReadLine()) {
                // A full buffer without a line end: not a launch.
                if (socket->bytesAvailable() >= max_instance_line) {
                    socket->abort();
                    socket->deleteLater();
                }
                return;
            }
            const instance_message::Launch launch = instance_message::decode(socket->readLine().toStdString());
            QStringList args;
            for (const std::string& arg : launch.args) args << QString::fromStdString(arg);
            handler_(args, QString::fromStdString(launch.cwd));
            socket->disconnectFromServer();
        };
        connect(socket, &QLocalSocket::readyRead, this, read);
        read();
    }
}

}  // namespace quorvel::shell
