#include "shell/bridge.h"

#include <QFile>

#include <algorithm>

#include "shell/shell.h"

namespace quorvel::shell {

void BridgeObject::request(const QString& text) { shell_.handle_page_request(*this, text); }

namespace {
QString read_resource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// The page's script gets a language code, never other text: two or three lowercase ASCII letters.
QString language_code(const QString& code) {
    const bool letters = std::ranges::all_of(code, [](QChar c) { return c >= u'a' && c <= u'z'; });
    return letters && code.size() >= 2 && code.size() <= 3 ? code : QStringLiteral("en");
}

}  // namespace

QString page_script(const QString& os_type, const QString& language) {
    QString page = read_resource(QStringLiteral(":/shell/bridge_page.js"));
    page.replace(QStringLiteral("__QUORVEL_OS_TYPE__"), os_type);
    page.replace(QStringLiteral("__QUORVEL_LANGUAGE__"), language_code(language));
    return page;
}

QString channel_script() {
    // qwebchannel.js ships inside Qt's WebChannel library.
    return read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + QStringLiteral("\n;\n") +
           read_resource(QStringLiteral(":/shell/bridge_channel.js"));
}

}  // namespace quorvel::shell
