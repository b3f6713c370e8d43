#include "shell/shell.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QLoggingCategory>
#include <QCursor>
#include <QMenu>
#include <QMetaObject>
#include <QSystemTrayIcon>
#include <QSocketNotifier>
#include <QThread>
#include <QUrl>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWindow>

#include <cstdio>

#include "app_log/app_log.h"
#include "common/bridge_policy.h"
#include "common/shell_log.h"
#include "common/utf8_path.h"
#include "platform/exit_signal.h"
#include "platform/os_info.h"
#include "common/instance_places.h"
#include "platform/single_instance.h"
#include "platform/user_dirs.h"
#include "shell/asset_scheme.h"
#include "shell/bridge.h"
#include "shell/main_window.h"
#include "shell/single_instance.h"

// The shell's resources live in a static library, so the linker needs to be told to keep them.
static void init_shell_resources() { Q_INIT_RESOURCE(shell_resources); }

namespace quorvel::shell {

using nlohmann::json;

namespace {

class WindowHandle final : public Window {
public:
    explicit WindowHandle(QWidget* widget) : widget_(widget) {}
    std::expected<void, std::string> show() override { return with_widget([](QWidget* w) { w->show(); }); }
    std::expected<void, std::string> hide() override { return with_widget([](QWidget* w) { w->hide(); }); }
    std::expected<void, std::string> unminimize() override {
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

// Deeper than any request the page makes: command arguments are flat, settings values shallow.
constexpr int max_request_depth = 64;

// Text for the page. A string that is not valid UTF-8 (a Linux path may hold any bytes) gets
// replacement characters instead of making dump() throw.
std::string page_text(const json& message) { return message.dump(-1, ' ', false, json::error_handler_t::replace); }

bool on_main_thread() { return QThread::currentThread() == qApp->thread(); }

std::expected<std::filesystem::path, std::string> joined(std::expected<std::filesystem::path, std::string> base) {
    if (!base) return base;
    return *base / path_from_utf8(app_identifier);
}

}  // namespace

Shell::Shell(Context context) : context_(std::move(context)) { init_shell_resources(); }

Shell::~Shell() { runtime_.shutdown(); }

std::expected<std::filesystem::path, std::string> Shell::app_data_dir() const { return joined(platform::roaming_data_dir()); }

std::expected<std::filesystem::path, std::string> Shell::app_local_data_dir() const {
    return joined(platform::local_data_dir());
}

std::expected<std::filesystem::path, std::string> Shell::app_log_dir() const {
    auto local = app_local_data_dir();
    if (!local) return local;
    return *local / "logs";
}

Window* Shell::window(std::string_view label) {
    if (label != main_window_label || !main_window_handle_) return nullptr;
    return main_window_handle_.get();
}

void Shell::emit(std::string_view event, const json& payload) {
    std::string name(event);
    if (on_main_thread()) {
        broadcast(name, payload);
        return;
    }
    QMetaObject::invokeMethod(this, [this, name, payload] { broadcast(name, payload); }, Qt::QueuedConnection);
}

void Shell::broadcast(const std::string& event, const json& payload) {
    if (bridge_) {
        json message = {{"kind", "event"}, {"event", event}, {"payload", payload}};
        Q_EMIT bridge_->message(QString::fromStdString(page_text(message)));
    }
    bus_.deliver(event, payload);
}

void Shell::request_exit(int code) {
    auto exit = [this, code] {
        if (exiting_) return;
        if (run_events_) run_events_(RunEvent::ExitRequested);
        exiting_ = true;
        QCoreApplication::exit(code);
    };
    if (on_main_thread())
        exit();
    else
        QMetaObject::invokeMethod(this, exit, Qt::QueuedConnection);
}

std::expected<bool, std::string> Shell::claim_single_instance(const QStringList& args, SecondInstanceHandler handler) {
    // Named after the application and a digest of the user's own data folder: one instance per
    // user and data, and test runs with private homes stay apart. Windows pipe names are shared
    // by every logon, so there the logon session is part of the name.
    auto dir = app_local_data_dir();
    QByteArray key = QByteArray::fromStdString(dir ? path_to_utf8(*dir) : std::string(app_identifier));
    std::string stem = std::string(app_identifier) + '-' +
                       QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16).toStdString();
    if (std::string session = platform::logon_session_tag(); !session.empty()) stem += '-' + session;
    auto places = instance_places(app_identifier, dir ? std::optional(*dir) : std::nullopt, stem);
    single_instance_ = std::make_unique<SingleInstance>(
        std::move(places), [this, handler = std::move(handler)](const QStringList& a, const QString& cwd) { handler(*this, a, cwd); });
    return single_instance_->claim(args);
}

void Shell::attach_shell_log() {
    shell_log::Options options;
    if (auto dir = app_log_dir()) options.dir = *dir;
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
        shell_log::Level level = type == QtDebugMsg      ? shell_log::Level::Debug
                                 : type == QtInfoMsg     ? shell_log::Level::Info
                                 : type == QtWarningMsg  ? shell_log::Level::Warn
                                                         : shell_log::Level::Error;
        if (!shell_log::admits(level)) return;
        std::string target = context.category && std::string_view(context.category) != "default"
                                 ? std::string(context.category)
                                 : std::string("qt");
        shell_log::record(level, target, message.toStdString());
    });
}

std::expected<void, std::string> Shell::build_tray(const std::vector<TrayMenuItem>& menu,
                                                  std::function<void(AppHandle&, std::string_view)> on_menu,
                                                  std::function<void(AppHandle&, TrayIconEvent)> on_icon) {
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull()) return std::unexpected(std::string("the application has no default window icon"));
    auto* context_menu = new QMenu(main_window_.get());
    for (const TrayMenuItem& item : menu) {
        if (item.id.empty()) {
            context_menu->addSeparator();
            continue;
        }
        QAction* action = context_menu->addAction(QString::fromStdString(item.text));
        connect(action, &QAction::triggered, this, [this, on_menu, id = item.id] { on_menu(*this, id); });
    }
    tray_ = new QSystemTrayIcon(icon, this);
    tray_->setContextMenu(context_menu);
    connect(tray_, &QSystemTrayIcon::activated, this, [this, on_icon, context_menu](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger) {
            on_icon(*this, TrayIconEvent::Other);
            return;
        }
        on_icon(*this, TrayIconEvent::LeftClickReleased);
        // The menu opens on a left click too, as it does on a right click.
        context_menu->popup(QCursor::pos());
    });
    tray_->show();
    return {};
}

void Shell::watch_exit_signals() {
    auto fd = platform::install_exit_signal_handlers();
    if (!fd) return;
    auto* notifier = new QSocketNotifier(*fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, fd = *fd] {
        platform::read_exit_signal(fd);
        request_exit(0);
    });
}

int Shell::run(const SetupHook& setup) {
    // The page's storage lives with the program's other local data.
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    if (auto local = app_local_data_dir()) {
        profile->setPersistentStoragePath(QString::fromStdString(path_to_utf8(*local / "webview")));
        profile->setCachePath(QString::fromStdString(path_to_utf8(*local / "webview" / "cache")));
    }
    profile->installUrlSchemeHandler(app_scheme, new AssetSchemeHandler(context_.config.ui_dir, this));

    auto inject = [profile](const QString& name, quint32 world, const QString& source) {
        QWebEngineScript script;
        script.setName(name);
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(world);
        script.setRunsOnSubFrames(false);
        script.setSourceCode(source);
        profile->scripts()->insert(script);
    };
    inject(QStringLiteral("quorvel-channel"), QWebEngineScript::ApplicationWorld, channel_script());
    inject(QStringLiteral("quorvel-page"), QWebEngineScript::MainWorld, page_script(QString::fromStdString(platform::os_type())));

    main_window_ = std::make_unique<MainWindow>(profile, context_.size, context_.title);
    main_window_handle_ = std::make_unique<WindowHandle>(main_window_.get());
    main_window_->set_close_handler([this] {
        return window_events_ && window_events_(*this, *main_window_handle_, WindowEvent::CloseRequested);
    });
    main_window_->set_show_handler([this] {
        if (window_events_) (void)window_events_(*this, *main_window_handle_, WindowEvent::Shown);
    });

    channel_ = new QWebChannel(this);
    bridge_ = new BridgeObject(*this, this);
    channel_->registerObject(QStringLiteral("quorvel"), bridge_);
    main_window_->page()->setWebChannel(channel_, QWebEngineScript::ApplicationWorld);
    main_window_->setUrl(app_url(QStringLiteral("/index.html")));

    if (auto ok = setup(*this); !ok) {
        std::string message = "Failed to setup app: " + ok.error();
        shell_log::record(shell_log::Level::Error, "quorvel_lib::shell", message);
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    }
    watch_exit_signals();
    int code = QApplication::exec();
    if (run_events_) run_events_(RunEvent::Exit);
    runtime_.shutdown();
    return code;
}

void Shell::reply(BridgeObject& bridge, const json& id, const CommandResult& result) {
    json message = {{"kind", "reply"}, {"id", id}, {"ok", result.has_value()}};
    if (result)
        message["value"] = *result;
    else
        message["error"] = result.error();
    Q_EMIT bridge.message(QString::fromStdString(page_text(message)));
}

void Shell::handle_page_request(BridgeObject& bridge, const QString& text) {
    // Copying or walking a parsed value recurses once per level, so a request nested deeper
    // than any the page sends is refused while it is parsed (the parser itself does not recurse).
    bool too_deep = false;
    json request = json::parse(
        text.toStdString(),
        [&too_deep](int depth, json::parse_event_t, json&) {
            if (depth <= max_request_depth) return true;
            too_deep = true;
            return false;
        },
        false);
    if (request.is_discarded() || !request.is_object()) return;
    // The page's own correlation id, echoed back untouched.
    json id = request.value("id", json());
    if (!id.is_string() && !id.is_number()) return;
    // json::value would throw on a field of another type, and an exception must not leave a
    // Qt slot: a name that is not text counts as no name.
    auto text_field = [&request](const char* key) {
        auto it = request.find(key);
        return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string kind = text_field("kind");
    QPointer<BridgeObject> target(&bridge);
    auto answer = [this, target, id](CommandResult result) {
        auto deliver = [this, target, id, result = std::move(result)] {
            if (target) reply(*target, id, result);
        };
        // Background commands finish on a worker; the page is answered from the main thread.
        if (on_main_thread())
            deliver();
        else
            QMetaObject::invokeMethod(this, deliver, Qt::QueuedConnection);
    };

    if (too_deep) return answer(std::unexpected(std::string("request nested too deeply")));
    if (kind == "invoke") {
        std::string cmd = text_field("cmd");
        dispatch(*this, commands_, cmd, request.value("args", json::object()), answer);
        return;
    }
    if (kind == "emit") {
        std::string event = text_field("event");
        if (event.empty()) return answer(std::unexpected(std::string("an event needs a name")));
        broadcast(event, request.value("payload", json()));
        return answer(json());
    }
    if (kind != "op") return answer(std::unexpected("unknown request kind " + kind));

    std::string name = text_field("op");
    json args = request.value("args", json::object());
    auto op = bridge_policy::find_op(name);
    if (!op) return answer(std::unexpected(bridge_policy::refusal(name)));
    auto text_arg = [&](const char* key) -> std::optional<std::string> {
        if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
        return args[key].get<std::string>();
    };
    switch (*op) {
        case bridge_policy::Op::AppVersion: return answer(json(QUORVEL_VERSION));
        case bridge_policy::Op::AppName: return answer(json(std::string(product_name)));
        case bridge_policy::Op::WindowSetTitle: {
            auto title = text_arg("title");
            if (!title) return answer(std::unexpected(std::string("window.setTitle needs a title string")));
            main_window_->setWindowTitle(QString::fromStdString(*title));
            return answer(json());
        }
        case bridge_policy::Op::OpenUrl: {
            auto url = text_arg("url");
            if (!url || !bridge_policy::is_openable_url(*url))
                return answer(std::unexpected("not allowed to open " + url.value_or("that address")));
            if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(*url))))
                return answer(std::unexpected("no application could open " + *url));
            return answer(json());
        }
        case bridge_policy::Op::OpenPath: {
            auto path = text_arg("path");
            auto dir = app_data_dir();
            if (!path || !dir || !bridge_policy::is_openable_path(path_from_utf8(*path), *dir / path_from_utf8(app_log::file_name)))
                return answer(std::unexpected("not allowed to open " + path.value_or("that path")));
            if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(*path))))
                return answer(std::unexpected("no application could open " + *path));
            return answer(json());
        }
        case bridge_policy::Op::AppDataDir: {
            auto dir = app_data_dir();
            if (!dir) return answer(std::unexpected(dir.error()));
            return answer(json(path_to_utf8(*dir)));
        }
        case bridge_policy::Op::PathJoin: {
            if (!args.is_object() || !args.contains("parts") || !args["parts"].is_array())
                return answer(std::unexpected(std::string("path.join needs a list of parts")));
            std::filesystem::path joined_path;
            for (const json& part : args["parts"]) {
                if (!part.is_string()) return answer(std::unexpected(std::string("path.join takes strings only")));
                joined_path /= path_from_utf8(part.get<std::string>());
            }
            return answer(json(path_to_utf8(joined_path)));
        }
    }
}

}  // namespace quorvel::shell
