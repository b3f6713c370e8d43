/*
 * Keeps the fixed table of managed applications and answers two questions about each: whether its
 * executable is on this machine, and what its XML descriptor holds for a version key. The path
 * found by find_installed_executable goes to read_installed_value, which picks the row's source
 * for the key, loads the descriptor and hands its bytes to find_descriptor_value. There Expat's
 * callbacks drive one Walk on the stack, which stops the parser once the answer is settled. Only
 * the table outlives a call; it is built on first use and then only read. A missing file or
 * element comes back as an empty optional.
 */
#include "apps_manager/catalogue.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include <expat.h>

#include "platform/program_files.h"
#include "platform/utf8_path.h"

namespace quorvel::apps_manager {
namespace {

constexpr std::string_view descriptor = "META-INF/AIR/application.xml";

// With no attribute set, the value is the element's text. The false flag leaves it as written, so
// read_installed_value gives "2.4.1" here and not "24".
std::vector<VersionSource> air_version_sources() {
    return {
        {descriptor, "versionLabel", std::nullopt, false},
        {descriptor, "versionNumber", std::nullopt, false},
    };
}

// The rows hold views, so their texts need static storage, as these literals have. Path order
// matters inside a row: the first one that exists wins, so Program Files comes before Program
// Files (x86).
std::vector<AppDef> build_catalogue() {
    return {
        {"zelbopos",
         "ZELBO POS",
         "invoice register system at your Point-Of-Sale.",
         "/ZELBOPOS/.latest.json",
         {R"(C:\Program Files\ZELBO POS\ZELBOPOS.exe)", R"(C:\Program Files (x86)\ZELBO POS\ZELBOPOS.exe)"},
         air_version_sources(),
         true},
        {"zelbooffice",
         "ZELBO Office",
         "the management app for your ZELBO POS system.",
         "/ZELBOOffice/.latest.json",
         {R"(C:\Program Files\ZELBO Office\ZELBO Office.exe)",
          R"(C:\Program Files (x86)\ZELBO Office\ZELBO Office.exe)"},
         air_version_sources(),
         true},
    };
}

// ---------------------------------------------------------------- descriptor walk

// The element or attribute name without a "{namespace}" part and without a "prefix:".
std::string_view local_name(std::string_view raw) {
    // The brace part goes first because a namespace may itself contain colons: "{urn:a}b" must
    // give "b", not "a}b".
    if (raw.starts_with('{')) {
        if (std::size_t close = raw.find('}'); close != std::string_view::npos) raw.remove_prefix(close + 1);
    }
    if (std::size_t colon = raw.find(':'); colon != std::string_view::npos) raw.remove_prefix(colon + 1);
    return raw;
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim_xml_space(std::string_view s) {
    while (!s.empty() && is_xml_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_xml_space(s.back())) s.remove_suffix(1);
    return s;
}

// Expat reports character data in pieces and does not tell an empty-element tag from a start
// tag; this turns its callbacks into whole events (trimmed text runs, start tags that know
// whether they were empty, and "anything else") and applies the walk to them.
struct Walk {
    XML_Parser parser = nullptr;
    // Must be the very buffer given to XML_Parse, since Expat's byte positions are used as indexes
    // into it.
    std::string_view input;
    const VersionSource* source = nullptr;

    std::string pending;        // character data since the last other event
    bool in_cdata = false;      // CDATA content is its own event, never text
    bool awaiting = false;      // the matching start tag was seen; the next event decides
    std::size_t text_from = 0;  // where the awaited event begins in the input
    bool done = false;
    std::optional<std::string> result;

    // Settles the answer, which may be none. Expat can still deliver a callback after the stop,
    // such as the end of an empty-element tag, so the other methods test done before they change
    // the result.
    void finish(std::optional<std::string> value) {
        result = std::move(value);
        done = true;
        XML_StopParser(parser, XML_FALSE);
    }

    // A run of white space alone is dropped without settling anything, so the event after it
    // decides. Text outside an awaited element is dropped too.
    void flush_text() {
        if (pending.empty()) return;
        std::string text(trim_xml_space(pending));
        pending.clear();
        if (text.empty() || done) return;
        if (awaiting) finish(std::move(text));
    }

    // Any event other than text or a start tag.
    void other_event() {
        flush_text();
        if (!done && awaiting) finish(std::nullopt);
    }

    void start_tag(const XML_Char* name, const XML_Char** attrs) {
        // Text before this tag is judged first: "2.4<b>" inside the awaited element gives "2.4".
        // If a child tag comes before any text, the answer is none, and later elements of the same
        // name are not tried.
        flush_text();
        if (done) return;
        if (awaiting) {
            finish(std::nullopt);
            return;
        }
        if (local_name(name) != source->element) return;
        if (source->attribute) {
            for (const XML_Char** a = attrs; a[0]; a += 2) {
                if (local_name(a[0]) == *source->attribute) {
                    finish(std::string(a[1]));
                    return;
                }
            }
            // A matching element without the wanted attribute does not end the search; a later one
            // may carry it.
            return;
        }
        // Expat reports <a/> and <a></a> alike, so the raw bytes of the tag are checked for a
        // closing "/>". The len test keeps at + len - 2 from falling before the tag.
        const auto at = static_cast<std::size_t>(XML_GetCurrentByteIndex(parser));
        const auto len = static_cast<std::size_t>(XML_GetCurrentByteCount(parser));
        if (at + len > input.size() || len < 2) return;
        if (input.substr(at + len - 2, 2) == "/>") return;  // empty-element tag: keep looking
        awaiting = true;
        text_from = at + len;
    }

    // Expat stops at the first malformed token. When the awaited text run was already complete
    // (the error lies at or after the "<" that ends it), the text stands, as it would for a
    // reader that yields the text before looking at the next tag.
    void on_error() {
        if (done || !awaiting) return;
        const auto at = static_cast<std::size_t>(XML_GetCurrentByteIndex(parser));
        // In "<versionLabel>2.4</wrong>" the text starts at 14 and its "<" is at 17; the mismatch
        // is reported beyond that, so "2.4" stands. An error inside the text itself gives none.
        const std::size_t text_end = input.find('<', text_from);
        std::string text(trim_xml_space(pending));
        if (text_end != std::string_view::npos && at >= text_end && !text.empty() && !in_cdata)
            result = std::move(text);
    }
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attrs) {
    static_cast<Walk*>(data)->start_tag(name, attrs);
}
void XMLCALL on_end(void* data, const XML_Char*) { static_cast<Walk*>(data)->other_event(); }
// One run can arrive in several calls, for example around an entity or a line break, so the pieces
// are joined here and trimmed only in flush_text. The text is not null-terminated; len is its only
// bound.
void XMLCALL on_chars(void* data, const XML_Char* s, int len) {
    auto* walk = static_cast<Walk*>(data);
    if (!walk->done && !walk->in_cdata) walk->pending.append(s, static_cast<std::size_t>(len));
}
void XMLCALL on_comment(void* data, const XML_Char*) { static_cast<Walk*>(data)->other_event(); }
void XMLCALL on_pi(void* data, const XML_Char*, const XML_Char*) { static_cast<Walk*>(data)->other_event(); }
void XMLCALL on_cdata_start(void* data) {
    auto* walk = static_cast<Walk*>(data);
    // CDATA right after the awaited tag therefore gives none, while plain text before it is still
    // taken.
    walk->other_event();
    walk->in_cdata = true;
}
void XMLCALL on_cdata_end(void* data) { static_cast<Walk*>(data)->in_cdata = false; }

struct ParserDeleter {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    // The stream library reports some read errors (a folder, for one) only by throwing.
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return std::nullopt;
        return bytes;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ---------------------------------------------------------------- Unicode white space

// Decodes the UTF-8 sequence at s[i]; returns its length, or 0 when it is not valid.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length; a continuation byte or any other pattern gives 0.
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return 0;
    cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 80 83 goes 0x2, 0x80, 0x2003. cp may already be
        // changed when 0 is returned, so callers must look at the length first.
        cp = (cp << 6) | (b & 0x3F);
    }
    return len;
}

bool is_unicode_white_space(char32_t c) {
    // The zero-width space U+200B lies just past the 0x2000 range and is not trimmed.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view s) {
    char32_t cp = 0;
    while (!s.empty()) {
        std::size_t len = decode_utf8(s, 0, cp);
        if (len == 0 || !is_unicode_white_space(cp)) break;
        s.remove_prefix(len);
    }
    while (!s.empty()) {
        // Steps back over at most three continuation bytes to the lead byte of the last character.
        // The decoded length must then reach exactly to the end, or the tail is left alone.
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
        std::size_t len = decode_utf8(s, start, cp);
        if (len != s.size() - start || !is_unicode_white_space(cp)) break;
        s.remove_suffix(len);
    }
    return s;
}

}  // namespace

std::span<const AppDef> catalogue() {
    static const std::vector<AppDef> rows = build_catalogue();  // thread-safe one-time initialisation
    return rows;
}

const AppDef* find_app(std::string_view id) {
    // The pointer returned refers into the static table, which is never resized, so callers may
    // keep it.
    for (const AppDef& app : catalogue())
        if (app.id == id) return &app;
    return nullptr;
}

std::string manifest_url(const AppDef& app, std::string_view distribution_base_url) {
    return std::string(distribution_base_url) + std::string(app.manifest_path);
}

std::optional<std::filesystem::path> find_installed_executable(const AppDef& app) {
    for (std::string_view windows_path : app.executable_paths) {
        std::filesystem::path path = platform::native_program_path(windows_path);
        std::error_code ec;
        // A path that cannot be examined is passed over like a missing one. A folder at that path
        // counts as found; read_installed_value then searches inside it.
        auto status = std::filesystem::status(path, ec);
        if (!ec && std::filesystem::exists(status)) return path;
    }
    return std::nullopt;
}

std::optional<std::string> find_descriptor_value(std::string_view xml, const VersionSource& source) {
    // Naming the encoding overrides the one the document declares. This parser does no namespace
    // processing, so names arrive with their prefix and local_name strips it.
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate("UTF-8"));
    if (!parser) return std::nullopt;
    Walk walk;
    walk.parser = parser.get();
    walk.input = xml;
    walk.source = &source;
    XML_SetUserData(parser.get(), &walk);
    XML_SetElementHandler(parser.get(), on_start, on_end);
    XML_SetCharacterDataHandler(parser.get(), on_chars);
    XML_SetCommentHandler(parser.get(), on_comment);
    XML_SetProcessingInstructionHandler(parser.get(), on_pi);
    XML_SetCdataSectionHandler(parser.get(), on_cdata_start, on_cdata_end);

    // XML_Parse takes its length as an int, so a larger size could not be passed on.
    if (xml.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    // All the input goes in as one final piece, which makes Expat's byte positions offsets into
    // xml.
    XML_Status status = XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE);
    // Must come before the status test: finish() aborts the parser, so XML_Parse reports an error
    // even when a value was found.
    if (walk.done) return walk.result;
    if (status == XML_STATUS_ERROR) {
        walk.on_error();
        return walk.result;
    }
    walk.other_event();  // end of document
    return walk.result;
}

std::optional<std::string> read_installed_value(const AppDef& app, const std::filesystem::path& executable,
                                                std::string_view key) {
    const VersionSource* source = nullptr;
    // The key is compared with the source's element name, case-sensitive, and the first match is
    // the only one tried.
    for (const VersionSource& s : app.version_sources) {
        if (s.element == key) {
            source = &s;
            break;
        }
    }
    if (!source) return std::nullopt;

    std::error_code ec;
    std::filesystem::path install_dir = executable;
    // For a file the install folder is its parent; anything else is taken as the folder itself.
    if (std::filesystem::is_regular_file(executable, ec)) {
        if (!executable.has_parent_path()) return std::nullopt;
        install_dir = executable.parent_path();
    }
    // Joined as text so that the forward slashes stay as written (Windows accepts them).
    std::filesystem::path file = install_dir / path_from_utf8(source->descriptor_path);
    auto status = std::filesystem::status(file, ec);
    if (ec || !std::filesystem::exists(status)) return std::nullopt;
    auto bytes = read_whole_file(file);
    if (!bytes) return std::nullopt;

    auto value = find_descriptor_value(*bytes, *source);
    if (value && source->plain_version) return plain_version(*value);
    return value;
}

std::string plain_version(std::string_view text) {
    std::string_view rest = trim_unicode_space(text);
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // For "2.4.1" the pieces are "2", "4" and "1", and start ends at 6, past the size of 5. Empty
    // pieces are skipped, so "2..4" also gives "24".
    while (start <= rest.size()) {
        std::size_t dot = rest.find('.', start);
        if (dot == std::string_view::npos) dot = rest.size();
        if (dot > start) pieces.push_back(rest.substr(start, dot - start));
        start = dot + 1;
    }
    if (pieces.empty()) return {};
    if (pieces.size() == 1) return std::string(pieces[0]);
    // Without a separator different versions can meet: "1.12" and "11.2" both give "112". The
    // result suits display, not ordering or telling builds apart.
    return std::string(pieces[0]) + std::string(pieces[1]);
}

}  // namespace quorvel::apps_manager
