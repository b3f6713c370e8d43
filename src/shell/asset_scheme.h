#pragma once
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

#include <filesystem>
#include <optional>

namespace quorvel::shell {

// The page's origin: app://localhost. Must be registered before the application object exists.
inline constexpr char app_scheme[] = "app";
inline constexpr char app_host[] = "localhost";
void register_app_scheme();
QUrl app_url(const QString& path);
bool is_app_origin(const QUrl& url);

// Serves the UI: from the copy inside the executable, or from a folder during development.
class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    explicit AssetSchemeHandler(std::optional<std::filesystem::path> ui_dir, QObject* parent = nullptr)
        : QWebEngineUrlSchemeHandler(parent), ui_dir_(std::move(ui_dir)) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    QString source_path(const QString& asset) const;
    std::optional<std::filesystem::path> ui_dir_;
};

}  // namespace quorvel::shell
