#include "shell/main_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHideEvent>
#include <QScreen>
#include <QShowEvent>

#include "shell/asset_scheme.h"

namespace quorvel::shell {

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) { return is_app_origin(url); }

QWebEnginePage* AppPage::createWindow(WebWindowType) {
    // New windows are never opened inside the program; links meant for them go to the
    // default browser through the bridge.
    return nullptr;
}

MainWindow::MainWindow(QWebEngineProfile* profile, QSize size, const QString& title) {
    setPage(new AppPage(profile, this));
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

void MainWindow::closeEvent(QCloseEvent* event) {
    if (on_close_ && on_close_()) event->ignore();
    else event->accept();
}

void MainWindow::showEvent(QShowEvent* event) {
    QWebEngineView::showEvent(event);
    if (on_show_) on_show_();
}

void MainWindow::hideEvent(QHideEvent* event) {
    QWebEngineView::hideEvent(event);
    // Only the program's own hide counts; a minimised window still has its place in the task bar.
    if (on_hide_ && !event->spontaneous()) on_hide_();
}

}  // namespace quorvel::shell
