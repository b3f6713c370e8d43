#pragma once
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/single_instance.h"
#include "shell_core/instance_places.h"

class QLocalServer;

namespace quorvel::shell {

// Bounds of the hand-over endpoint: a launch's line (its arguments and folder as JSON; a Windows
// command line holds at most 32,767 characters, so this is several times the longest real one),
// the time a connection may stay, and how many may be open at once.
inline constexpr qint64 max_instance_line = 256 * 1024;
inline constexpr std::chrono::milliseconds instance_connection_time{5000};
inline constexpr int max_instance_connections = 8;

// One running instance per user and data folder: a lock file in a private folder decides which
// process is the instance; a later launch hands its arguments and working directory over a local
// socket to the lock's holder, and only when the other end is a process of the same user.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QStringList& args, const QString& cwd)>;
    SingleInstance(InstancePlaces places, Handler handler);
    ~SingleInstance() override;

    // True when this process became the instance, false when it handed over to the running one.
    // An error when another instance holds the lock but cannot be handed the launch.
    std::expected<bool, std::string> claim(const QStringList& args);

    // What the instance should know about its own arbitration: folders refused and why, an
    // endpoint that could not be opened. Empty when everything was in order.
    const std::vector<std::string>& notes() const { return notes_; }

private:
    bool listen();
    std::expected<void, std::string> hand_over(const QStringList& args);
    void on_connection();

    InstancePlaces places_;
    Handler handler_;
    platform::InstanceLock lock_;
    std::optional<platform::EndpointAddress> address_;  // held while the server listens on it
    QLocalServer* server_ = nullptr;
    std::vector<std::string> notes_;
    int open_connections_ = 0;
};

}  // namespace quorvel::shell
