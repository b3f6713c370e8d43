#pragma once
// Notifications through the desktop's own service where there is one (on Linux, the freedesktop
// notification service on the session bus, which the desktop's notification popups implement),
// else through the tray icon's own message (Windows: the system's toast). A click on one opens
// the window on its page, whichever way it was shown.
#include <QObject>
#include <QString>

#include <functional>
#include <map>

#include "contract/shell_events.h"

namespace quorvel::shell {

class Notifier final : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const Notification&)>;
    // shown_by_tray shows a notification with the tray icon's message and is used where the
    // desktop has no service (or the service refused it); clicked hears the clicks of both kinds.
    Notifier(std::function<void(const Notification&)> shown_by_tray, Handler clicked, QObject* parent);

    void show(const Notification& notification);
    // The tray icon's message was clicked: that is the last one it showed.
    void tray_message_clicked();

#ifdef QUORVEL_DESKTOP_NOTIFICATIONS
private Q_SLOTS:
    // The service's signals, for every client on the bus: only this program's ids count.
    void action_invoked(uint id, const QString& key);
    void closed(uint id, uint reason);

private:
    void show_by_service(const Notification& notification);
    std::map<uint, Notification> open_;
#endif

private:
    void show_by_tray(const Notification& notification);
    std::function<void(const Notification&)> shown_by_tray_;
    Handler clicked_;
    Notification last_by_tray_;
};

}  // namespace quorvel::shell
