// The HTTP client is libcurl, which has no mingw-w64 build in Debian. The installer module is
// linked into the Windows check for its start path only; its download half reaches these
// definitions, which refuse every request, and the check never calls it.
#include "common/http_client.h"

namespace quorvel::http {
namespace {
const std::string unavailable = "no HTTP client in the Windows check build";
}

struct Client::Impl {};

std::expected<Client, std::string> Client::create(Options) { return std::unexpected(unavailable); }
Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;
std::expected<Response, std::string> Client::get(const std::string&) { return std::unexpected(unavailable); }
std::expected<Response, std::string> Client::get_head(const std::string&) { return std::unexpected(unavailable); }
std::expected<Response, std::string> Client::get_streamed(const std::string&, const BodySink&) {
    return std::unexpected(unavailable);
}
std::optional<std::string_view> Response::header(std::string_view) const { return std::nullopt; }
std::string_view reason_phrase(int) { return {}; }
std::expected<std::string, std::string> normalize_url(const std::string&) { return std::unexpected(unavailable); }

}  // namespace quorvel::http
