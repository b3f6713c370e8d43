#include "platform/http_client.h"

#include "platform/http_common.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <fstream>
#include <iterator>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "platform/linux/curl_library.h"
#include "platform/utf8_path.h"

namespace quorvel::http {
namespace {

using namespace detail;

struct X509Deleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

std::expected<std::vector<X509Ptr>, std::string> read_pem_certificates(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected("cannot read the extra CA file " + path_to_utf8(file));
    std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return std::unexpected(std::string("out of memory"));
    std::vector<X509Ptr> certs;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certs.emplace_back(cert);
    BIO_free(bio);
    if (certs.empty()) return std::unexpected("no certificate in the extra CA file " + path_to_utf8(file));
    return certs;
}

enum class Mode { Full, Head, Streamed };

// A head-only request still reads (and drops) a small body that comes right behind its head: over
// HTTP/1.1 a response left half-read ends its connection, so a probe answered with a few lines of
// text would otherwise pay a new connection and TLS handshake on every request. A larger body, or
// one that does not follow at once, is cut off after the head as before, so the caller never waits
// on it for more than drain_time.
constexpr std::uint64_t drain_max_bytes = 16 * 1024;
constexpr std::chrono::milliseconds drain_time{100};

// Whether a head-only answer's body is worth reading to keep its connection: its end must be
// announced (a length or chunked coding; a body that ends with the connection keeps nothing) and
// the connection must not be closing anyway.
bool drainable(const Response& head) {
    if (auto connection = head.header("Connection"); connection && iequals(*connection, "close")) return false;
    if (auto length = head.header("Content-Length")) {
        std::uint64_t size = 0;
        auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), size);
        return error == std::errc() && end == length->data() + length->size() && size <= drain_max_bytes;
    }
    auto coding = head.header("Transfer-Encoding");
    return coding && iequals(*coding, "chunked");
}

}  // namespace

struct Client::Impl {
    // Transfers run on a multi handle of our own rather than through curl_easy_perform, so that a
    // head-only request can stop reading a body after drain_time; it also holds the connection
    // cache, which lives as long as the client.
    const CurlLibrary* lib = nullptr;
    CURLM* multi = nullptr;
    CURL* curl = nullptr;
    Options options;
    std::vector<X509Ptr> extra_certs;
    curl_slist* request_headers = nullptr;
    char error_buffer[CURL_ERROR_SIZE] = {};

    // One request's progress. libcurl hands us every response head it sees (redirects and
    // interim 1xx included); the last complete head that libcurl will not follow is the final.
    struct Transfer {
        Mode mode = Mode::Full;
        const BodySink* sink = nullptr;
        int block_status = 0;
        std::vector<Header> block_headers;
        bool final_seen = false;
        bool stopped_after_head = false;
        bool draining = false;  // a head-only request reading its small body to keep the connection
        std::chrono::steady_clock::time_point drain_until;
        std::optional<std::string> sink_error;
        std::optional<std::string> limit_error;
        std::uint64_t body_bytes = 0;
        std::string refused_redirect;  // the Location of a redirect that libcurl will refuse
        Response response;
    } transfer;

    ~Impl() {
        if (request_headers) lib->slist_free_all(request_headers);
        if (curl) lib->easy_cleanup(curl);
        if (multi) lib->multi_cleanup(multi);
    }

    bool follows(int status, const std::vector<Header>& headers) const {
        if (status >= 100 && status < 200) return true;
        if (status < 300 || status >= 400 || options.max_redirects == 0) return false;
        for (const Header& h : headers)
            if (iequals(h.name, "Location")) return !h.value.empty();
        return false;
    }

    // Returns false to stop the transfer.
    bool on_header_line(std::string_view line) {
        Transfer& t = transfer;
        if (t.final_seen) return true;  // trailers
        if (line.starts_with("HTTP/")) {
            t.block_headers.clear();
            t.block_status = 0;
            auto space = line.find(' ');
            if (space != std::string_view::npos) {
                std::string_view code = line.substr(space + 1, 3);
                std::from_chars(code.data(), code.data() + code.size(), t.block_status);
            }
            return true;
        }
        if (trim_blanks(line).empty()) {
            if (follows(t.block_status, t.block_headers)) {
                for (const Header& h : t.block_headers)
                    if (iequals(h.name, "Location") && !is_https_or_relative(h.value)) t.refused_redirect = h.value;
                return true;
            }
            t.final_seen = true;
            t.response.status = t.block_status;
            t.response.headers = std::move(t.block_headers);
            if (t.mode == Mode::Streamed && options.on_head) {
                if (auto checked = options.on_head(t.response); !checked) {
                    t.sink_error = checked.error();
                    return false;
                }
            }
            bool wants_body = t.mode == Mode::Full || (t.mode == Mode::Streamed && t.block_status / 100 == 2);
            if (wants_body && options.body_limit) {
                // Refused on the announcement alone, before a byte of the body is read.
                if (auto refused = announced_over_limit(t.response, *options.body_limit)) {
                    t.limit_error = std::move(*refused);
                    return false;
                }
            }
            // With no body to come, the transfer may end by itself and the connection stays open
            // for the next request; stopping it would cost a new connection (and TLS handshake).
            auto length = t.response.header("Content-Length");
            bool bodyless = t.block_status == 204 || t.block_status == 304 || (length && *length == "0");
            if (!wants_body && !bodyless) {
                if (t.mode == Mode::Head && drainable(t.response)) {
                    t.draining = true;
                    t.drain_until = std::chrono::steady_clock::now() + drain_time;
                    return true;
                }
                t.stopped_after_head = true;
                return false;
            }
            return true;
        }
        add_header_line(t.block_headers, line);
        return true;
    }

    bool on_body(std::string_view chunk) {
        Transfer& t = transfer;
        if (!t.final_seen) return true;  // a followed redirect's own body
        if (t.draining) {
            // Dropped unread by the caller; limits for bodies that reach a caller do not apply.
            t.body_bytes += chunk.size();
            if (t.body_bytes <= drain_max_bytes) return true;
            t.stopped_after_head = true;  // more than the head announced: give the connection up
            return false;
        }
        if (options.body_limit && (t.mode == Mode::Full || t.response.status / 100 == 2)) {
            t.body_bytes += chunk.size();
            if (t.body_bytes > options.body_limit->max_bytes) {
                t.limit_error = options.body_limit->too_large(t.body_bytes);
                return false;
            }
        }
        if (t.mode == Mode::Full) {
            t.response.body.append(chunk);
            return true;
        }
        if (t.mode == Mode::Head || t.response.status / 100 != 2) {
            t.stopped_after_head = true;  // a body after all, although the head announced none
            return false;
        }
        if (t.mode == Mode::Streamed && t.sink) {
            auto written = (*t.sink)(chunk);
            if (!written) {
                t.sink_error = written.error();
                return false;
            }
            return true;
        }
        return false;
    }

    static size_t header_callback(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        size_t n = size * count;
        return self->on_header_line(std::string_view(data, n)) ? n : 0;
    }

    static size_t write_callback(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        size_t n = size * count;
        return self->on_body(std::string_view(data, n)) ? n : 0;
    }

    static int progress_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Impl*>(user)->options.cancel.stop_requested() ? 1 : 0;
    }

    static CURLcode ssl_ctx_callback(CURL*, void* ssl_ctx, void* user) {
        auto* self = static_cast<Impl*>(user);
        X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
        if (!store) return CURLE_SSL_CACERT_BADFILE;
        // A certificate that the store holds already is accepted again without complaint.
        for (const X509Ptr& cert : self->extra_certs)
            if (X509_STORE_add_cert(store, cert.get()) != 1) return CURLE_SSL_CACERT_BADFILE;
        return CURLE_OK;
    }

    // What curl_easy_perform does, with one addition: a body being drained after a head-only
    // request is given up when drain_time has passed, as if the write callback had stopped it.
    std::expected<CURLcode, std::string> run_transfer() {
        if (CURLMcode added = lib->multi_add_handle(multi, curl); added != CURLM_OK)
            return std::unexpected(std::string(lib->multi_strerror(added)));
        std::expected<CURLcode, std::string> result = CURLE_OK;
        for (;;) {
            int running = 0;
            if (CURLMcode performed = lib->multi_perform(multi, &running); performed != CURLM_OK) {
                result = std::unexpected(std::string(lib->multi_strerror(performed)));
                break;
            }
            bool done = false;
            int queued = 0;
            while (CURLMsg* message = lib->multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
                    result = message->data.result;
                    done = true;
                }
            }
            if (done || running == 0) break;
            int wait_ms = 1000;  // curl wakes up sooner for its own time-outs
            if (transfer.draining) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(transfer.drain_until -
                                                                         std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    transfer.stopped_after_head = true;
                    result = CURLE_WRITE_ERROR;
                    break;
                }
                wait_ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), wait_ms));
            }
            if (CURLMcode polled = lib->multi_poll(multi, nullptr, 0, wait_ms, nullptr); polled != CURLM_OK) {
                result = std::unexpected(std::string(lib->multi_strerror(polled)));
                break;
            }
        }
        // Removing a transfer that has not ended closes its connection; a finished one goes back
        // to the cache for the next request.
        lib->multi_remove_handle(multi, curl);
        return result;
    }

    std::expected<Response, std::string> perform(const std::string& url, Mode mode, const BodySink* sink) {
        transfer = Transfer{};
        transfer.mode = mode;
        transfer.sink = sink;
        error_buffer[0] = '\0';
        lib->easy_setopt(curl, CURLOPT_URL, url.c_str());
        if (!is_https(url)) return std::unexpected(refused_scheme(url));
        auto ran = run_transfer();
        if (!ran) return std::unexpected(ran.error());
        CURLcode code = *ran;
        if (transfer.sink_error) return std::unexpected(*transfer.sink_error);
        if (transfer.limit_error) return std::unexpected(*transfer.limit_error);
        if (code == CURLE_UNSUPPORTED_PROTOCOL && !transfer.refused_redirect.empty())
            return std::unexpected(refused_redirect(url, transfer.refused_redirect));
        if (code == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(std::string("request cancelled"));
        if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.stopped_after_head)) {
            std::string text = error_buffer[0] ? std::string(error_buffer) : std::string(lib->easy_strerror(code));
            return std::unexpected(text);
        }
        if (!transfer.final_seen) return std::unexpected(std::string("the server sent no response head"));
        return std::move(transfer.response);
    }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

std::expected<Client, std::string> Client::create(Options options) {
    auto loaded = curl_library();
    if (!loaded) return std::unexpected(loaded.error());
    const CurlLibrary* lib = *loaded;
    auto impl = std::make_unique<Impl>();
    impl->lib = lib;
    impl->options = std::move(options);
    impl->multi = lib->multi_init();
    impl->curl = lib->easy_init();
    if (!impl->multi || !impl->curl) return std::unexpected(std::string("libcurl could not make a request handle"));
    CURL* c = impl->curl;
    Impl* self = impl.get();

    lib->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    lib->easy_setopt(c, CURLOPT_ERRORBUFFER, self->error_buffer);
    lib->easy_setopt(c, CURLOPT_HTTPGET, 1L);
    lib->easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    lib->easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    lib->easy_setopt(c, CURLOPT_FOLLOWLOCATION, self->options.max_redirects != 0 ? 1L : 0L);
    lib->easy_setopt(c, CURLOPT_MAXREDIRS, self->options.max_redirects);
    // Only HTTPS, also after a redirect: a server must neither send us to a local file nor
    // downgrade us to plain HTTP, where anyone on the way could change what we receive.
    lib->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    lib->easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    lib->easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    lib->easy_setopt(c, CURLOPT_HEADERFUNCTION, &Impl::header_callback);
    lib->easy_setopt(c, CURLOPT_HEADERDATA, self);
    lib->easy_setopt(c, CURLOPT_WRITEFUNCTION, &Impl::write_callback);
    lib->easy_setopt(c, CURLOPT_WRITEDATA, self);
    lib->easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(self->options.timeout.count()));
    lib->easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(self->options.connect_timeout.count()));
    if (self->options.slow_time.count() > 0) {
        lib->easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, self->options.slow_rate));
        lib->easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(self->options.slow_time.count()));
    }
    if (self->options.cancel.stop_possible()) {
        lib->easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Impl::progress_callback);
        lib->easy_setopt(c, CURLOPT_XFERINFODATA, self);
        lib->easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }

    for (const auto& [name, value] : self->options.headers) {
        std::string line = name + ": " + value;
        curl_slist* grown = lib->slist_append(self->request_headers, line.c_str());
        if (!grown) return std::unexpected(std::string("out of memory"));
        self->request_headers = grown;
    }
    if (self->request_headers) lib->easy_setopt(c, CURLOPT_HTTPHEADER, self->request_headers);

    if (self->options.extra_ca_file) {
        auto certs = read_pem_certificates(*self->options.extra_ca_file);
        if (!certs) return std::unexpected(certs.error());
        self->extra_certs = std::move(*certs);
        if (lib->easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &Impl::ssl_ctx_callback) != CURLE_OK)
            return std::unexpected(
                std::string("this libcurl cannot add an extra CA file (it is not built with OpenSSL)"));
        lib->easy_setopt(c, CURLOPT_SSL_CTX_DATA, self);
    }
    return Client(std::move(impl));
}

std::expected<Response, std::string> Client::get(const std::string& url) {
    return impl_->perform(url, Mode::Full, nullptr);
}

std::expected<Response, std::string> Client::get_head(const std::string& url) {
    return impl_->perform(url, Mode::Head, nullptr);
}

std::expected<Response, std::string> Client::get_streamed(const std::string& url, const BodySink& sink) {
    return impl_->perform(url, Mode::Streamed, &sink);
}

std::expected<std::string, std::string> normalize_url(const std::string& url) {
    auto loaded = curl_library();
    if (!loaded) return std::unexpected(loaded.error());
    const CurlLibrary* lib = *loaded;
    CURLU* handle = lib->url();
    if (!handle) return std::unexpected(std::string("out of memory"));
    CURLUcode set = lib->url_set(handle, CURLUPART_URL, url.c_str(), 0);
    if (set != CURLUE_OK) {
        lib->url_cleanup(handle);
        return std::unexpected(std::string(lib->url_strerror(set)));
    }
    char* text = nullptr;
    CURLUcode got = lib->url_get(handle, CURLUPART_URL, &text, 0);
    lib->url_cleanup(handle);
    if (got != CURLUE_OK) return std::unexpected(std::string(lib->url_strerror(got)));
    std::string result(text);
    lib->free(text);
    return result;
}

}  // namespace quorvel::http
