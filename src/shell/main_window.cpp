#include "shell/main_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHideEvent>
#include <QScreen>
#include <QShowEvent>

#include "shell/asset_scheme.h"
#include "util/shell_log.h"

namespace quorvel::shell {

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) { return is_app_origin(url); }

QWebEnginePage* AppPage::createWindow(WebWindowType) {
    // New windows are never opened inside the program; links meant for them go to the
    // default browser through the bridge.
    return nullptr;
}

MainWindow::MainWindow(QWebEngineProfile* profile, QSize size, const QString& title) {
    setPage(new AppPage(profile, this));
    rest_page_while_hidden();
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(size);
    setWindowTitle(title);
    setContextMenuPolicy(Qt::NoContextMenu);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        move(area.center() - QPoint(size.width() / 2, size.height() / 2));
    }
}

// A page nobody can see has nothing to do, yet its process kept waking for the engine's own
// chores (timers, garbage collection). Once the program has sent the window to the tray, the page
// is frozen when the engine recommends it (loaded, hidden, and never while DevTools is attached);
// frozen, it keeps its state, what the program sends it waits in the engine's queue, and showing
// the window makes it active again by itself. Not before the first show: the page has to say it
// is ready for the window to appear. Not when minimised: the owner is a click away. Never
// discarded: that would reload the page and lose what the owner had typed.
void MainWindow::rest_page_while_hidden() {
    connect(page(), &QWebEnginePage::recommendedStateChanged, this, [this] { rest_if_recommended(); });
    connect(page(), &QWebEnginePage::lifecycleStateChanged, this, [](QWebEnginePage::LifecycleState state) {
        const bool frozen = state == QWebEnginePage::LifecycleState::Frozen;
        shell_log::record(shell_log::Level::Info, "quorvel_lib::shell",
                          frozen ? "Page frozen while the window is hidden" : "Page active");
    });
}

void MainWindow::rest_if_recommended() {
    using State = QWebEnginePage::LifecycleState;
    QWebEnginePage* p = page();
    if (in_tray_ && p->recommendedState() != State::Active && p->lifecycleState() == State::Active && !p->isVisible())
        p->setLifecycleState(State::Frozen);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (on_close_ && on_close_()) event->ignore();
    else event->accept();
}

void MainWindow::showEvent(QShowEvent* event) {
    in_tray_ = false;
    QWebEngineView::showEvent(event);
    if (on_show_) on_show_();
}

void MainWindow::hideEvent(QHideEvent* event) {
    QWebEngineView::hideEvent(event);
    // Only the program's own hide counts; a minimised window still has its place in the task bar.
    if (event->spontaneous()) return;
    in_tray_ = true;
    rest_if_recommended();
    if (on_hide_) on_hide_();
}

}  // namespace quorvel::shell
