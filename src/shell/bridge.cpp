#include "shell/bridge.h"

#include <QFile>

#include "shell/shell.h"

namespace quorvel::shell {

void BridgeObject::request(const QString& text) { shell_.handle_page_request(*this, text); }

namespace {
QString read_resource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}
}  // namespace

QString page_script(const QString& os_type) {
    QString page = read_resource(QStringLiteral(":/shell/bridge_page.js"));
    page.replace(QStringLiteral("__QUORVEL_OS_TYPE__"), os_type);
    return page;
}

QString channel_script() {
    // qwebchannel.js ships inside Qt's WebChannel library.
    return read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + QStringLiteral("\n;\n") +
           read_resource(QStringLiteral(":/shell/bridge_channel.js"));
}

}  // namespace quorvel::shell
