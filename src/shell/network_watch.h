#pragma once
// The operating system's word on the network (Qt's network information: NetworkManager on Linux,
// the Network List Manager on Windows), so that a connection lost or back is checked at once
// instead of at the next pause of a tray that checks only about once a minute.
#include <QObject>
#include <QString>

#include <expected>
#include <functional>

namespace quorvel::shell {

// Loads the system's backend and calls `on_change` on the main thread at each change of
// reachability, for as long as `context` lives. Returns the backend's name, or why there is none
// (no NetworkManager on the system bus, say): the cadence alone then keeps the verdict fresh.
std::expected<QString, QString> watch_network(QObject* context, std::function<void()> on_change);

}  // namespace quorvel::shell
