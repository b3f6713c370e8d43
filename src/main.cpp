// The program: parses the launch, assembles the shell and the backend (the command table, the
// tray, the window and run handlers, the setup hook) and runs the event loop. This is the one
// place that knows both the Qt shell and the feature modules.
#include <QApplication>
#include <QIcon>
#include <QStringList>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "app/language.h"
#include "app/second_instance.h"
#include "app/setup.h"
#include "app/tray.h"
#include "app/window_events.h"
#include "app_log/app_log.h"
#include "contract/config.h"
#include "db/db_state.h"
#include "platform/command_line.h"
#include "platform/exit_signal.h"
#include "platform/os_info.h"
#include "platform/utf8_path.h"
#include "shell/asset_scheme.h"
#include "shell/shell.h"
#include "shell_core/deep_link.h"
#include "tray_status/tray_status.h"

namespace quorvel {
namespace {

struct LaunchOptions {
    std::optional<std::filesystem::path> config_file;
    std::vector<std::string> args;     // what remains after the program path and our own options
    std::vector<std::string> refused;  // test switches this build does not honour, for the log
};

constexpr bool test_switches = QUORVEL_TEST_SWITCHES;

LaunchOptions parse_launch(int argc, char** argv) {
    LaunchOptions options;
    // Windows hands main() its arguments (and getenv its values) in the ANSI code page; the
    // platform's list is UTF-8. A configuration path outside ASCII comes through --config there.
    const std::vector<std::string> argument_list = platform::command_line_args(argc, argv);
    if (const char* env = std::getenv("QUORVEL_CONFIG"); env && *env) options.config_file = path_from_utf8(env);
    for (std::size_t i = 1; i < argument_list.size(); ++i) {
        const std::string& arg = argument_list[i];
        if (arg == "--config" && i + 1 < argument_list.size()) {
            options.config_file = path_from_utf8(argument_list[++i]);
        } else if (arg.starts_with("--config=")) {
            options.config_file = path_from_utf8(arg.substr(9));
        } else {
            options.args.push_back(arg);
        }
    }
    if (!test_switches && options.config_file) {
        options.refused.push_back("the configuration override " + path_to_utf8(*options.config_file) +
                                  " (--config / QUORVEL_CONFIG) is ignored");
        options.config_file.reset();
    }
    return options;
}

// The page engine's switches. The page is a small interface that runs little script. V8's lite
// mode (no compiler beyond the interpreter, feedback kept only for code that runs often, a heap
// tuned for size) keeps the page's process about 2.5 MiB smaller and costs no time a user can
// see. Lite mode cannot run WebAssembly, which the page does not use: saying so (the engine splits
// its JS flags at commas) spares every start V8's "disabling flag --expose_wasm" warning on
// standard error.
constexpr std::string_view page_engine_flags = "--js-flags=--lite-mode,--no-expose-wasm";

// Whether the page engine would read an argument as one of its switches: Chromium takes "-x" as
// well as "--x", and on Windows "/x" too.
bool reads_as_engine_switch(std::string_view arg) {
#ifdef _WIN32
    if (arg.starts_with('/')) return true;
#endif
    return arg.starts_with('-');
}

std::string shortened(std::string_view text) {
    constexpr std::size_t most = 200;
    return text.size() <= most ? std::string(text) : std::string(text.substr(0, most)) + "...";
}

// Without test switches nothing from outside reaches the page engine's command line, so no other
// program can attach to the page or wrap its process. Qt WebEngine hands Chromium both
// QTWEBENGINE_CHROMIUM_FLAGS and the program's own arguments, and Chromium reads them in ways a
// filter here cannot follow (Qt drops quotes inside a switch's name, Windows matches names in any
// case): so the variable is replaced by the program's own list and every argument the engine would
// read as a switch is dropped before Qt sees it. This build has no switches of its own to lose.
void fix_page_engine_inputs(int& argc, char** argv, std::vector<std::string>& refused) {
    if (qEnvironmentVariableIsSet("QTWEBENGINE_REMOTE_DEBUGGING")) {
        qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
        refused.push_back("the DevTools endpoint (QTWEBENGINE_REMOTE_DEBUGGING) is ignored");
    }
    const QByteArray given = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!given.isEmpty())
        refused.push_back("the page engine's flags (QTWEBENGINE_CHROMIUM_FLAGS=" + shortened(given.toStdString()) +
                          ") are ignored: this build sets its own");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", QByteArray(page_engine_flags.data(), page_engine_flags.size()));
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!reads_as_engine_switch(arg)) {
            argv[kept++] = argv[i];
        } else if (arg == "--config" || arg.starts_with("--config=")) {
            // Refused already, with its own line; its value goes with it.
            if (arg == "--config" && i + 1 < argc) ++i;
        } else if (arg.starts_with("--remote-debugging")) {
            refused.push_back("the DevTools endpoint (" + shortened(arg) + ") is ignored");
        } else {
            refused.push_back("the switch " + shortened(arg) + " is ignored");
        }
    }
    argv[kept] = nullptr;
    argc = kept;
}

// With test switches a developer's own engine flags stay, and their own JS flags win.
void add_page_engine_flags() {
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags.contains("--js-flags")) return;
    if (!flags.isEmpty()) flags += ' ';
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags + QByteArray(page_engine_flags.data(), page_engine_flags.size()));
}

// The shell log is attached by now, so the line reaches its file and its copy on standard output.
[[noreturn]] void build_failed(const std::string& error) {
    std::string line = "Error while building application: " + error;
    app_log::write(LogLevel::Error, line);
    std::fprintf(stderr, "%s\nerror while building application\n", line.c_str());
    std::exit(1);
}

}  // namespace

int run(int argc, char** argv) {
    platform::ignore_broken_pipes();
    LaunchOptions launch = parse_launch(argc, argv);
    if (test_switches) {
        add_page_engine_flags();
    } else {
        fix_page_engine_inputs(argc, argv, launch.refused);
    }
    for (const std::string& line : launch.refused)
        std::fprintf(stderr, "quorvel: test switches are off in this build: %s\n", line.c_str());

    // A later launch reports its arguments as given; QApplication takes its own options out of argv.
    QStringList raw_args;
    for (const std::string& arg : platform::command_line_args(argc, argv)) raw_args << QString::fromStdString(arg);

    // Qt WebEngine refuses to start as root with its sandbox on (containers, CI).
    if (platform::running_as_root()) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    shell::register_app_scheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication qt_app(argc, argv);
    // Qt has just taken the C library's locale from the environment. Numbers must read the same
    // in every locale ("22.2 s", never "22,2 s"), whoever formats them with the C library; the
    // rest of the locale (text encoding above all) stays as Qt set it.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(QString::fromLatin1(product_name.data(), product_name.size()));
    QApplication::setApplicationVersion(QUORVEL_VERSION);
    QApplication::setQuitOnLastWindowClosed(false);

    shell::Context context;
    context.title = QStringLiteral("Quorvel - Manage your ZELBO POS System, Apps and Data");
    shell::Shell shell(std::move(context));

    // Shell components, in order. Single instance first: a second launch ends here, before any
    // window, tray icon or log line exists.
    auto second_instance = [](AppHandle& app, const QStringList& args, const QString&) {
        std::vector<std::string> list;
        for (const QString& a : args) list.push_back(a.toStdString());
        on_second_instance(app, list);
    };
    auto claimed = shell.claim_single_instance(raw_args, second_instance);
    if (!claimed) {
        std::fprintf(stderr, "%s\n", claimed.error().c_str());
        return 1;
    }
    if (!*claimed) return 0;
    // Start with login: the facility is registered with the settings commands.
    // Deep links: remembered only; nothing in the program reads them, and no page listens yet.
    shell.set_deep_link(deep_link::from_args(launch.args));
    if (shell.deep_link()) shell.emit("deep-link://new-url", nlohmann::json::array({*shell.deep_link()}));
    // Operating-system type and link interception travel with the page's injected script; the
    // UI-side HTTP client is not offered because the page makes no requests of its own.
    shell.attach_shell_log();

    // The interface language is decided before the page loads, so that its first paint and the tray
    // already speak it; the database, which holds the record, opens only after the window.
    const StartLanguage language = start_language(shell);
    shell.set_page_language(std::string(language.choice.code));

    shell.states().manage<db::DbState>();
    shell.set_commands(command_table());
    shell.set_window_event_handler(on_window_event);
    shell.set_network_event_handler(on_network_event);
    shell.set_run_event_handler(on_run_event);

    // Building the application: the configuration delivered with it, with a test or demo override.
    auto config = load_config(default_config_json(), launch.config_file);
    if (!config) build_failed(config.error());
    shell.set_config(std::move(*config));

    QApplication::setWindowIcon(QIcon(QStringLiteral(":/shell/icon.svg")));
    auto build_tray = [&shell, &language](AppHandle& app) {
        tray_status::start(app, language.choice.code);
        shell.set_notification_click_handler(on_notification_clicked);
        return shell.build_tray(tray_texts(language.choice.code), on_tray_menu_event, on_tray_icon_event);
    };
    return shell.run([&build_tray, &launch, &language](AppHandle& app) {
        auto ready = setup(app, build_tray);
        if (ready) log_start_language(language);
        for (const std::string& line : launch.refused)
            app_log::write(LogLevel::Warn, "Test switch refused (this build has none): " + line);
        return ready;
    });
}

}  // namespace quorvel

int main(int argc, char** argv) { return quorvel::run(argc, argv); }
