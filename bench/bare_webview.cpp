// A bare QWebEngineView showing a small page in an 800 x 600 window: the floor that the
// start-up benchmark compares the program with.
#include <QApplication>
#include <QWebEngineView>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet("BARE_DISABLE_SANDBOX")) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QWebEngineView view;
    view.setWindowTitle(QStringLiteral("bare webview"));
    view.setFixedSize(800, 600);
    QObject::connect(&view, &QWebEngineView::loadFinished, &view, [&view](bool) { view.show(); });
    view.setHtml(QStringLiteral("<!doctype html><html><body><h1>bare</h1></body></html>"));
    return app.exec();
}
