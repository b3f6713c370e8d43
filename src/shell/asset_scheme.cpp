/*
 * Serves the UI's files to the web engine under the app's own scheme. requestStarted() refuses
 * foreign origins, methods other than GET and unsuitable paths, lets resolve_asset() pick the
 * asset, then replies with the file's whole content. source_path() maps names to files both for
 * the existence test and for the final read, so the two look in the same place.
 */
#include "shell/asset_scheme.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "platform/utf8_path.h"
#include "shell_core/bridge_policy.h"

namespace quorvel::shell {

void register_app_scheme() {
    QWebEngineUrlScheme scheme(app_scheme);
    // Host syntax gives URLs a host but no port, which is why is_app_origin() accepts only port
    // -1, Qt's value for none.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl app_url(const QString& path) {
    QUrl url;
    url.setScheme(app_scheme);
    url.setHost(app_host);
    url.setPath(path);
    return url;
}

bool is_app_origin(const QUrl& url) {
    return url.scheme() == QLatin1String(app_scheme) && url.host() == QLatin1String(app_host) && url.port() == -1;
}

QString AssetSchemeHandler::source_path(const QString& asset) const {
    if (!ui_dir_) return QStringLiteral(":/ui") + asset;
    // Only files inside the folder: an empty name is never a file, so the request falls through
    // to the index page or fails.
    auto file = bridge_policy::file_in_folder(*ui_dir_, asset.toStdString());
    return file ? QString::fromStdString(path_to_utf8(*file)) : QString();
}

namespace {

QByteArray mime_type(const QString& path) {
    // The few types the UI uses, fixed here so that the system's MIME database cannot change them.
    static const QList<QPair<QString, QByteArray>> known = {
        {".html", "text/html"},    {".js", "text/javascript"}, {".css", "text/css"},
        {".svg", "image/svg+xml"}, {".png", "image/png"},      {".json", "application/json"},
        {".woff2", "font/woff2"},  {".ico", "image/x-icon"},   {".webp", "image/webp"},
    };
    // The match is case-sensitive: "a.PNG" falls through to the MIME database, which goes by the
    // name alone and does not open the file.
    for (auto& [ext, type] : known)
        if (path.endsWith(ext)) return type;
    return QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).name().toUtf8();
}

}  // namespace

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (!is_app_origin(url) || job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // Decoded before the checks, so that "/%2e%2e/x" is seen as "/../x" and denied.
    QString path = url.path(QUrl::FullyDecoded);
    // Requests never leave the asset table or folder: no parent steps, no backslashes.
    if (!path.startsWith('/') || path.contains(QLatin1String("/..")) || path.contains('\\') ||
        path.contains(QChar(0))) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // Directories do not count as existing, nor does the empty path source_path() returns for a
    // name it cannot place in the folder.
    auto exists = [this](std::string_view p) {
        QFileInfo info(source_path(QString::fromUtf8(p.data(), static_cast<qsizetype>(p.size()))));
        return info.exists() && info.isFile();
    };
    QString asset = QString::fromStdString(bridge_policy::resolve_asset(path.toStdString(), exists));
    const QString source = source_path(asset);
    QFile file(source);
    // resolve_asset() may return a name that has no file, so opening can still fail here.
    if (source.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The job owns the buffer, which must outlive this function because the engine reads from it
    // after reply() returns.
    auto* buffer = new QBuffer(job);
    buffer->setData(file.readAll());
    // The type follows the asset chosen, not the path requested, so an index page served for
    // another path is still HTML.
    job->reply(mime_type(asset), buffer);
}

}  // namespace quorvel::shell
