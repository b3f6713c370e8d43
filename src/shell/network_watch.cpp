/*
 * Loads a system backend that can report reachability and calls the given function at each change,
 * or returns text that says why no backend loaded.
 */
#include "shell/network_watch.h"

#include <QNetworkInformation>
#include <QStringList>

namespace quorvel::shell {

std::expected<QString, QString> watch_network(QObject* context, std::function<void()> on_change) {
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        const QStringList known = QNetworkInformation::availableBackends();
        return std::unexpected(known.isEmpty() ? QStringLiteral("no backend is installed")
                                               : QStringLiteral("none of ") + known.join(QStringLiteral(", ")) +
                                                     QStringLiteral(" answered"));
    }
    QNetworkInformation* info = QNetworkInformation::instance();
    // The new state is dropped: the callback hears that something changed, not what. Qt ends the
    // connection when context is destroyed.
    QObject::connect(info, &QNetworkInformation::reachabilityChanged, context,
                     [on_change = std::move(on_change)](QNetworkInformation::Reachability) { on_change(); });
    return info->backendName();
}

}  // namespace quorvel::shell
