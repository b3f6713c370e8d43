#pragma once
#include <QWebEnginePage>
#include <QWebEngineView>

#include <functional>

namespace quorvel::shell {

// The page may only show the program's own origin; anything else is refused.
class AppPage : public QWebEnginePage {
    Q_OBJECT
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
};

// The fixed-size main window. A close request goes to the handler, which may cancel it; the
// show handler hears each time the window becomes visible, the hide handler each time it stops.
class MainWindow : public QWebEngineView {
    Q_OBJECT
public:
    MainWindow(QWebEngineProfile* profile, QSize size, const QString& title);
    void set_close_handler(std::function<bool()> handler) { on_close_ = std::move(handler); }
    void set_show_handler(std::function<void()> handler) { on_show_ = std::move(handler); }
    void set_hide_handler(std::function<void()> handler) { on_hide_ = std::move(handler); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rest_page_while_hidden();
    void rest_if_recommended();

    std::function<bool()> on_close_;
    std::function<void()> on_show_;
    std::function<void()> on_hide_;
    bool in_tray_ = false;  // hidden by the program itself, not minimised
};

}  // namespace quorvel::shell
