/*
 * Hosts the page in one main window and carries events, commands and replies between it and the
 * backend. Page requests enter through handle_page_request, which has them classified and then
 * acts on the decision; text for the page leaves through the bridge's message signal. Work for the
 * page or the tray that may start on another thread is queued to the main one. The caller claims
 * the single instance before attaching the log, so that the claim's notes are written, and sets
 * the page language before run, which builds the window, calls the setup hook and serves events.
 */
#include "shell/shell.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QCursor>
#include <QDesktopServices>
#include <QLoggingCategory>
#include <QMenu>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QThread>
#include <QUrl>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWindow>

#include <cstdio>

#include "app_log/app_log.h"
#include "platform/exit_signal.h"
#include "platform/os_info.h"
#include "platform/single_instance.h"
#include "platform/user_dirs.h"
#include "platform/utf8_path.h"
#include "shell/asset_scheme.h"
#include "shell/bridge.h"
#include "shell/main_window.h"
#include "shell/network_watch.h"
#include "shell/notifier.h"
#include "shell/single_instance.h"
#include "shell/tray_look.h"
#include "shell_core/dispatch.h"
#include "shell_core/hidden_page.h"
#include "shell_core/instance_places.h"
#include "shell_core/page_request.h"
#include "util/shell_log.h"

// The shell's resources live in a static library, so the linker needs to be told to keep them.
static void init_shell_resources() { Q_INIT_RESOURCE(shell_resources); }

namespace quorvel::shell {

using nlohmann::json;

namespace {

// Gives the backend a window interface without ownership of the widget. The QPointer turns null
// when the widget is destroyed, so a late call returns an error instead of touching freed memory.
class WindowHandle final : public Window {
public:
    explicit WindowHandle(QWidget* widget) : widget_(widget) {}
    std::expected<void, std::string> show() override {
        return with_widget([](QWidget* w) { w->show(); });
    }
    std::expected<void, std::string> hide() override {
        return with_widget([](QWidget* w) { w->hide(); });
    }
    std::expected<void, std::string> unminimize() override {
        // Only the minimised bit is cleared, so the other window states survive. A hidden window
        // stays hidden; that takes show().
        return with_widget([](QWidget* w) { w->setWindowState(w->windowState() & ~Qt::WindowMinimized); });
    }
    std::expected<void, std::string> set_focus() override {
        return with_widget([](QWidget* w) {
            w->raise();
            w->activateWindow();
        });
    }

private:
    template <class F>
    std::expected<void, std::string> with_widget(F f) {
        if (!widget_) return std::unexpected(std::string("the window no longer exists"));
        f(widget_.data());
        return {};
    }
    QPointer<QWidget> widget_;
};

// Compares with the thread the application object lives in, so that object must exist before this
// is called.
bool on_main_thread() { return QThread::currentThread() == qApp->thread(); }

// An error passes through unchanged; otherwise the application's identifier becomes a folder under
// the base.
std::expected<std::filesystem::path, std::string> joined(std::expected<std::filesystem::path, std::string> base) {
    if (!base) return base;
    return *base / path_from_utf8(app_identifier);
}

}  // namespace

// The resources are registered here, before any other member can be called. The helper sits
// outside the namespace because Q_INIT_RESOURCE does not work inside one.
Shell::Shell(Context context) : context_(std::move(context)) { init_shell_resources(); }

// Covers a run that ended early on a failed setup, which returns without shutting the runtime
// down. The body runs before any member is destroyed, so the event bus and the state are still
// there during the shutdown.
Shell::~Shell() { runtime_.shutdown(); }

std::expected<std::filesystem::path, std::string> Shell::app_data_dir() const {
    return joined(platform::roaming_data_dir());
}

std::expected<std::filesystem::path, std::string> Shell::app_local_data_dir() const {
    return joined(platform::local_data_dir());
}

std::expected<std::filesystem::path, std::string> Shell::app_log_dir() const {
    auto local = app_local_data_dir();
    if (!local) return local;
    return *local / "logs";
}

// Null for any other label, and also for the main one until run has made the window.
Window* Shell::window(std::string_view label) {
    if (label != main_window_label || !main_window_handle_) return nullptr;
    return main_window_handle_.get();
}

void Shell::emit(std::string_view event, const Payload& payload) {
    // Backend listeners hear it on the emitting thread, so a monitor's report to a hidden page
    // wakes nobody else.
    bus_.deliver(event, payload);
    // When the event is held nothing is queued now; the window's show handler sends what was kept.
    if (hidden_page_.hold(event, payload)) return;
    if (on_main_thread()) {
        send_to_page(event, payload);
        return;
    }
    // The name is copied into a string because the caller's view may be gone by the time the
    // queued call runs.
    QMetaObject::invokeMethod(
        this, [this, name = std::string(event), payload] { send_to_page(name, payload); }, Qt::QueuedConnection);
}

// For events the page itself emits. Unlike emit it sends to the page first and does not ask
// hidden_page_ to hold anything.
void Shell::broadcast(const std::string& event, const Payload& payload) {
    send_to_page(event, payload);
    bus_.deliver(event, payload);
}

void Shell::send_to_page(std::string_view event, const Payload& payload) {
    // Until run has made the bridge, an event is dropped for the page.
    if (bridge_) Q_EMIT bridge_->message(QString::fromStdString(page_request::event_text(event, payload)));
}

// The work is done on the main thread whoever asks, so exiting_ needs no lock. Once it is set
// later requests are ignored: after request_exit(0) has gone through, request_exit(3) does not
// change the code.
void Shell::request_exit(int code) {
    auto exit = [this, code] {
        if (exiting_) return;
        if (run_events_) run_events_(RunEvent::ExitRequested);
        exiting_ = true;
        QCoreApplication::exit(code);
    };
    if (on_main_thread()) exit();
    else QMetaObject::invokeMethod(this, exit, Qt::QueuedConnection);
}

std::expected<bool, std::string> Shell::claim_single_instance(const QStringList& args, SecondInstanceHandler handler) {
    // Named after the application and a digest of the user's own data folder: one instance per
    // user and data, and test runs with private homes stay apart. Windows pipe names are shared
    // by every logon, so there the logon session is part of the name.
    auto dir = app_local_data_dir();
    // Without a data folder the identifier itself is hashed, so the name is still stable between
    // launches.
    QByteArray key = QByteArray::fromStdString(dir ? path_to_utf8(*dir) : std::string(app_identifier));
    // Sixteen hex digits keep 64 bits of the digest, which makes the name short and of fixed
    // length whatever the length of the path.
    std::string stem = std::string(app_identifier) + '-' +
                       QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16).toStdString();
    if (std::string session = platform::logon_session_tag(); !session.empty()) stem += '-' + session;
    auto places = instance_places(app_identifier, dir ? std::optional(*dir) : std::nullopt, stem);
    // Kept as a member because attach_shell_log later reads its notes.
    single_instance_ = std::make_unique<SingleInstance>(
        std::move(places),
        [this, handler = std::move(handler)](const QStringList& a, const QString& cwd) { handler(*this, a, cwd); });
    return single_instance_->claim(args);
}

void Shell::attach_shell_log() {
    shell_log::Options options;
    if (auto dir = app_log_dir()) options.dir = *dir;
    // A log file that cannot be opened does not stop the start; the failure is only recorded.
    if (auto opened = shell_log::attach(options); !opened)
        shell_log::record(shell_log::Level::Warn, "quorvel_lib::shell", "log file unavailable: " + opened.error());
    // Qt WebEngine describes its GPU context in a dozen lines at every start, at info level; that
    // tells the reader of the log nothing. QT_LOGGING_RULES=qt.webenginecontext.info=true, which
    // wins over this rule, brings it back.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    if (single_instance_)
        for (const std::string& note : single_instance_->notes())
            shell_log::record(shell_log::Level::Warn, "quorvel_lib::single_instance", note);
    // Qt's own messages, page console lines included, reach the same log under their category.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
        // Critical and fatal messages both fall through to Error.
        shell_log::Level level = type == QtDebugMsg     ? shell_log::Level::Debug
                                 : type == QtInfoMsg    ? shell_log::Level::Info
                                 : type == QtWarningMsg ? shell_log::Level::Warn
                                                        : shell_log::Level::Error;
        // Checked first, so a message below the log's level costs no string conversion.
        if (!shell_log::admits(level)) return;
        // A missing category and Qt's unnamed one, "default", are both logged under "qt".
        std::string target = context.category && std::string_view(context.category) != "default"
                                 ? std::string(context.category)
                                 : std::string("qt");
        shell_log::record(level, target, message.toStdString());
    });
}

std::expected<void, std::string> Shell::build_tray(const TrayTexts& texts, TrayMenuHandler on_menu,
                                                   TrayIconHandler on_icon) {
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull()) return std::unexpected(std::string("the application has no default window icon"));
    // The menu is a child of the main window, while the tray icon and the notifier belong to the
    // shell.
    tray_menu_ = new QMenu(main_window_.get());
    tray_menu_handler_ = std::move(on_menu);
    // The plain icon is kept so that each look is made from it and not from the look before.
    tray_base_icon_ = icon;
    tray_ = new QSystemTrayIcon(icon, this);
    // Needs tray_menu_, tray_base_icon_ and tray_ to be set already, as it uses all three without
    // a check.
    show_tray_texts(texts);
    notifier_ = new Notifier(
        [this](const Notification& n) {
            // The icon is read when the message is shown, so it carries the tray's current look.
            tray_->showMessage(QString::fromStdString(n.title), QString::fromStdString(n.body), tray_->icon());
        },
        [this](const Notification& n) {
            if (notification_clicked_) notification_clicked_(*this, n);
        },
        this);
    connect(tray_, &QSystemTrayIcon::messageClicked, notifier_, &Notifier::tray_message_clicked);
    tray_->setContextMenu(tray_menu_);
    connect(tray_, &QSystemTrayIcon::activated, this, [this, on_icon](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain click counts as Trigger; a double click, a middle click or a request for
        // the context menu is reported as Other.
        if (reason != QSystemTrayIcon::Trigger) {
            on_icon(*this, TrayIconEvent::Other);
            return;
        }
        on_icon(*this, TrayIconEvent::LeftClickReleased);
        // The menu opens on a left click too, as it does on a right click.
        tray_menu_->popup(QCursor::pos());
    });
    tray_->show();
    return {};
}

void Shell::set_tray_texts(const TrayTexts& texts) {
    // Queued even on the event loop's own thread: a worker's earlier call must not land after it.
    QMetaObject::invokeMethod(
        this,
        [this, texts] {
            // Tested when the queued call runs, not when it was made: texts set before build_tray
            // are applied if the tray exists by then and are dropped otherwise.
            if (tray_) show_tray_texts(texts);
        },
        Qt::QueuedConnection);
}

void Shell::notify(const Notification& notification) {
    // Queued with its own copy of the notification, so a worker may call this and return at once.
    // With no tray built yet the notification is dropped.
    QMetaObject::invokeMethod(
        this,
        [this, notification] {
            if (notifier_) notifier_->show(notification);
        },
        Qt::QueuedConnection);
}

void Shell::show_tray_texts(const TrayTexts& texts) {
    // The menu is rebuilt from scratch each time. Clearing it deletes the actions it owns, and
    // their connections go with them, so a click is not handled twice.
    tray_menu_->clear();
    for (const TrayMenuItem& item : texts.menu) {
        if (item.id.empty()) {
            tray_menu_->addSeparator();
            continue;
        }
        QAction* action = tray_menu_->addAction(QString::fromStdString(item.text));
        // The id is copied because texts may be gone when the item is chosen.
        connect(action, &QAction::triggered, this, [this, id = item.id] { tray_menu_handler_(*this, id); });
    }
    tray_->setToolTip(QString::fromStdString(texts.tooltip));
    tray_->setIcon(tray_icon(tray_base_icon_, texts.look));
    // What the tray now shows, read back from Qt: the log is where a reader (and the end-to-end
    // tests) can see the texts of a menu that is drawn only while it is open.
    QStringList shown;
    // Items are quoted and separators become a dash, so a menu of Open, a separator and Quit is
    // logged as "Open" | - | "Quit".
    for (const QAction* action : tray_menu_->actions())
        shown << (action->isSeparator() ? QStringLiteral("-") : QLatin1Char('"') + action->text() + QLatin1Char('"'));
    // Line breaks in the tooltip become " / " to keep the record on one line. toolTip() returns a
    // copy, so the replacement does not alter the tray itself.
    shell_log::record(shell_log::Level::Info, "quorvel_lib::shell",
                      std::string("Tray texts: look ") + look_name(texts.look) + "; menu " +
                          shown.join(QStringLiteral(" | ")).toStdString() + "; tooltip \"" +
                          tray_->toolTip().replace(QLatin1Char('\n'), QStringLiteral(" / ")).toStdString() + '"');
}

// Turns a signal into an ordinary event on the main loop, where Qt calls are allowed. With no
// descriptor to watch, it does nothing.
void Shell::watch_exit_signals() {
    auto fd = platform::install_exit_signal_handlers();
    if (!fd) return;
    auto* notifier = new QSocketNotifier(*fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, fd = *fd] {
        // The descriptor has to be drained, since the notifier fires again for as long as there is
        // something to read.
        platform::read_exit_signal(fd);
        request_exit(0);
    });
}

int Shell::run(const SetupHook& setup) {
    // The page's storage lives with the program's other local data.
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    // If the folder cannot be found, the profile keeps the paths Qt chose.
    if (auto local = app_local_data_dir()) {
        profile->setPersistentStoragePath(QString::fromStdString(path_to_utf8(*local / "webview")));
        profile->setCachePath(QString::fromStdString(path_to_utf8(*local / "webview" / "cache")));
    }
    // Has to be in place before setUrl below, because the page itself is loaded through this
    // scheme.
    profile->installUrlSchemeHandler(app_scheme, new AssetSchemeHandler(context_.config.ui_dir, this));

    // Scripts run at document creation, before the page's own, and only in the top frame.
    auto inject = [profile](const QString& name, quint32 world, const QString& source) {
        QWebEngineScript script;
        script.setName(name);
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(world);
        script.setRunsOnSubFrames(false);
        script.setSourceCode(source);
        profile->scripts()->insert(script);
    };
    // The same script world as the one given to setWebChannel below. The page's own scripts run in
    // the main world and do not see the globals of this one.
    inject(QStringLiteral("quorvel-channel"), QWebEngineScript::ApplicationWorld, channel_script());
    inject(QStringLiteral("quorvel-page"), QWebEngineScript::MainWorld,
           page_script(QString::fromStdString(platform::os_type()), QString::fromStdString(page_language_)));

    main_window_ = std::make_unique<MainWindow>(profile, context_.size, context_.title);
    // The native window is made now, unmapped, while the page loads: showing it later, once the
    // page has rendered, then only maps it.
    (void)main_window_->winId();
    main_window_handle_ = std::make_unique<WindowHandle>(main_window_.get());
    // True makes the window ignore the close request. With no handler set the result is false and
    // the window closes.
    main_window_->set_close_handler(
        [this] { return window_events_ && window_events_(*this, *main_window_handle_, WindowEvent::CloseRequested); });
    main_window_->set_show_handler([this] {
        // The held events go out before the Shown handler runs, so whatever that handler sends
        // reaches the page after them.
        for (const page_hold::HeldEvent& held : hidden_page_.shown()) send_to_page(held.event, held.payload);
        if (window_events_) (void)window_events_(*this, *main_window_handle_, WindowEvent::Shown);
    });
    main_window_->set_hide_handler([this] {
        // Noted before the Hidden handler runs, so events emitted by that handler already meet a
        // page marked as hidden.
        hidden_page_.hidden();
        if (window_events_) (void)window_events_(*this, *main_window_handle_, WindowEvent::Hidden);
    });

    channel_ = new QWebChannel(this);
    bridge_ = new BridgeObject(*this, this);
    // Registered before the channel is attached and the page loads, so the object is there when
    // the page first asks for it.
    channel_->registerObject(QStringLiteral("quorvel"), bridge_);
    main_window_->page()->setWebChannel(channel_, QWebEngineScript::ApplicationWorld);
    main_window_->setUrl(app_url(QStringLiteral("/index.html")));

    // A failure returns before the event loop starts, so no Exit event is sent. The message also
    // goes to stderr, where it is seen even without a log file.
    if (auto ok = setup(*this); !ok) {
        std::string message = "Failed to setup app: " + ok.error();
        shell_log::record(shell_log::Level::Error, "quorvel_lib::shell", message);
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    }
    watch_exit_signals();
    watch_network_changes();
    int code = QApplication::exec();
    // Sent while the runtime is still up; the shutdown follows.
    if (run_events_) run_events_(RunEvent::Exit);
    runtime_.shutdown();
    return code;
}

// Having no backend is not an error here: the reason is logged at info level and the program goes
// on.
void Shell::watch_network_changes() {
    auto watched = watch_network(this, [this] {
        if (network_events_) network_events_(*this, NetworkEvent::ReachabilityChanged);
    });
    if (watched)
        shell_log::record(shell_log::Level::Info, "quorvel_lib::shell",
                          "Network changes from the system: " + watched->toStdString());
    else
        shell_log::record(shell_log::Level::Info, "quorvel_lib::shell",
                          "Network changes from the system: none (" + watched.error().toStdString() + ")");
}

void Shell::reply(BridgeObject& bridge, const json& id, const CommandResult& result) {
    Q_EMIT bridge.message(QString::fromStdString(page_request::reply_text(id, result)));
}

void Shell::handle_page_request(BridgeObject& bridge, const QString& text) {
    page_request::Surroundings surroundings{[this] { return app_data_dir(); }, app_log::file_name};
    page_request::Decision decision = page_request::route(text.toStdString(), surroundings);
    if (decision.action == page_request::Action::Drop) return;
    // A command may finish after the bridge is gone; the pointer is then null and the answer is
    // discarded.
    QPointer<BridgeObject> target(&bridge);
    // Holds copies of the request's id and the bridge pointer, so it can be called long after this
    // method has returned and from another thread.
    auto answer = [this, target, id = decision.id](CommandResult result) {
        auto deliver = [this, target, id, result = std::move(result)] {
            if (target) reply(*target, id, result);
        };
        // Background commands finish on a worker; the page is answered from the main thread.
        if (on_main_thread()) deliver();
        else QMetaObject::invokeMethod(this, deliver, Qt::QueuedConnection);
    };

    switch (decision.action) {
        // Already handled by the early return above; listed so that the switch names the value.
        case page_request::Action::Drop: return;
        case page_request::Action::Refuse: return answer(std::unexpected(std::move(decision.text)));
        case page_request::Action::Answer: return answer(std::move(decision.value));
        // The answer is handed over as a callback, so the command may reply now or later.
        case page_request::Action::Invoke: return dispatch(*this, commands_, decision.name, decision.value, answer);
        // The page is sent the event first and then the reply to its own request.
        case page_request::Action::Emit: broadcast(decision.name, decision.value); return answer(json());
        case page_request::Action::SetTitle:
            main_window_->setWindowTitle(QString::fromStdString(decision.text));
            return answer(json());
        case page_request::Action::OpenUrl:
            if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(decision.text))))
                return answer(std::unexpected("no application could open " + decision.text));
            return answer(json());
        case page_request::Action::OpenPath:
            // fromLocalFile takes the text as a plain path. Parsed as a URL, a path such as
            // /tmp/a#b would lose #b as a fragment.
            if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(decision.text))))
                return answer(std::unexpected("no application could open " + decision.text));
            return answer(json());
    }
}

}  // namespace quorvel::shell
