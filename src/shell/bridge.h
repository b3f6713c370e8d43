#pragma once
#include <QObject>
#include <QString>

namespace quorvel::shell {

class Shell;

// The one object the page's channel sees. Its surface is a single request slot and a single
// message signal; the injected wrapper hides the channel itself from page scripts.
class BridgeObject : public QObject {
    Q_OBJECT
public:
    explicit BridgeObject(Shell& shell, QObject* parent = nullptr) : QObject(parent), shell_(shell) {}

public Q_SLOTS:
    void request(const QString& text);

Q_SIGNALS:
    void message(const QString& text);

private:
    Shell& shell_;
};

// Injected into every page before its own scripts run. The page script (main world) holds the
// page-facing wrapper, the operating-system type, the interface language and the link-click
// interception; the channel script (isolated world) holds the channel, out of the page's reach.
QString page_script(const QString& os_type, const QString& language);
QString channel_script();

}  // namespace quorvel::shell
