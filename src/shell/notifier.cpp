/*
 * Shows a notification through the session bus when that is connected and otherwise through the
 * tray callback, and routes clicks from both to one handler. The bus call is asynchronous: its
 * reply brings an id, under which open_ keeps the notification until the service reports it
 * closed, while an error reply sends it to the tray instead. A tray click does not say which
 * message it was on, so the last one shown there is remembered.
 */
#include "shell/notifier.h"

#ifdef QUORVEL_DESKTOP_NOTIFICATIONS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#endif

#include "util/shell_log.h"

namespace quorvel::shell {

#ifdef QUORVEL_DESKTOP_NOTIFICATIONS
namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString object_path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
const QString default_action = QStringLiteral("default");

QString text(const std::string& s) { return QString::fromStdString(s); }

}  // namespace
#endif

Notifier::Notifier(std::function<void(const Notification&)> shown_by_tray, Handler clicked, QObject* parent)
    : QObject(parent), shown_by_tray_(std::move(shown_by_tray)), clicked_(std::move(clicked)) {
#ifdef QUORVEL_DESKTOP_NOTIFICATIONS
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    bus.connect(service, object_path, interface, QStringLiteral("ActionInvoked"), this,
                SLOT(action_invoked(uint, QString)));
    bus.connect(service, object_path, interface, QStringLiteral("NotificationClosed"), this, SLOT(closed(uint, uint)));
#endif
}

void Notifier::show(const Notification& notification) {
#ifdef QUORVEL_DESKTOP_NOTIFICATIONS
    if (QDBusConnection::sessionBus().isConnected()) {
        show_by_service(notification);
        return;
    }
#endif
    show_by_tray(notification);
}

void Notifier::show_by_tray(const Notification& notification) {
    // Stored before the callback runs, so a click has a record to refer to whenever it comes.
    last_by_tray_ = notification;
    shown_by_tray_(notification);
}

void Notifier::tray_message_clicked() {
    // A notification without a page has nowhere to lead, so its click is ignored.
    if (!last_by_tray_.page.empty()) clicked_(last_by_tray_);
}

#ifdef QUORVEL_DESKTOP_NOTIFICATIONS
void Notifier::show_by_service(const Notification& notification) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, object_path, interface, QStringLiteral("Notify"));
    // The body may be read as markup (most services do): the texts carry versions and names a
    // server sent, which must show as written and never as markup.
    QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("quorvel")},
                      {QStringLiteral("urgency"), QVariant::fromValue(uchar{1})}};
    // The id 0 asks for a new popup rather than replacing one, and -1 leaves the time on screen to
    // the service. Actions go as pairs of key and label, so the list has two entries for the one
    // action.
    call << QStringLiteral("Quorvel") << uint{0} << QStringLiteral("quorvel") << text(notification.title)
         << text(notification.body).toHtmlEscaped()
         << QStringList{default_action, text(notification.action.empty() ? "Quorvel" : notification.action)} << hints
         << int{-1};
    // The wait ends with an error after 5000 ms. The watcher is a child of this object, so its
    // lambda cannot run on a destroyed notifier.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, notification](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<uint> reply = *w;
        w->deleteLater();
        if (reply.isError()) {
            // No service on this bus (a bare window manager), or it refused: the tray shows it.
            shell_log::record(shell_log::Level::Info, "quorvel_lib::shell",
                              "Notification service unavailable (" + reply.error().name().toStdString() +
                                  "); shown by the tray icon");
            show_by_tray(notification);
            return;
        }
        open_[reply.value()] = notification;
        shell_log::record(shell_log::Level::Info, "quorvel_lib::shell",
                          "Notification " + std::to_string(reply.value()) + " shown by the desktop's service");
    });
}

void Notifier::action_invoked(uint id, const QString& key) {
    auto found = open_.find(id);
    if (found == open_.end() || key != default_action) return;
    // A copy, because the entry may be erased while the handler runs.
    Notification clicked = found->second;
    shell_log::record(shell_log::Level::Info, "quorvel_lib::shell",
                      "Notification " + std::to_string(id) + " clicked: " + clicked.page);
    clicked_(clicked);
}

// Erasing an id that is not in the map does nothing, so other clients' popups need no check.
void Notifier::closed(uint id, uint) { open_.erase(id); }
#endif

}  // namespace quorvel::shell
