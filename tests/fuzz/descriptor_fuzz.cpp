// The application-descriptor walk (expat underneath) on arbitrary bytes, with the catalogue's two
// sources and an attribute source. Found text values come out trimmed and not empty, and their
// plain version never keeps a dot. The walk is the in-memory entry point read_installed_value() uses after
// reading the file.
#include "apps_manager/catalogue.h"
#include "fuzz_check.h"

namespace {

using namespace quorvel::apps_manager;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view xml = quorvel::fuzz::as_text(data, size);
    const VersionSource text_sources[] = {
        {"META-INF/AIR/application.xml", "versionNumber", std::nullopt, false},
        {"META-INF/AIR/application.xml", "versionLabel", std::nullopt, false},
    };
    for (const VersionSource& source : text_sources) {
        auto value = find_descriptor_value(xml, source);
        if (!value) continue;
        FUZZ_CHECK(!value->empty(), "an empty text value");
        FUZZ_CHECK(!is_space(value->front()) && !is_space(value->back()), "a text value with white space around it");
        FUZZ_CHECK(plain_version(*value).find('.') == std::string::npos, "a plain version with a dot");
    }
    // Attribute values are taken as written (escapes resolved), so only the walk itself is fuzzed.
    const VersionSource attribute{"x.xml", "versionNumber", "value", false};
    (void)find_descriptor_value(xml, attribute);
    return 0;
}
