// The installer file-name rules on arbitrary bytes: the name taken from a download URL, and the
// cleaning that makes any name safe to create in the temporary folder. A cleaned name holds no
// separator, reserved or control character, is no Windows device name (Windows drops trailing
// dots and spaces before it looks), fits in 255 bytes, and cleaning it again changes nothing.
#include <algorithm>
#include <array>
#include <cctype>

#include "apps_manager/installer.h"
#include "fuzz_check.h"

namespace {

using namespace quorvel::apps_manager;

bool has_forbidden_byte(std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (std::string_view("/?<>\\:*|\"").find(name[i]) != std::string_view::npos || c < 0x20) return true;
        // U+0080 to U+009F in UTF-8: C2 80 to C2 9F.
        if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(name[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

// The name as Windows resolves it: trailing dots and spaces dropped, then the part before the
// first dot compared with the device names in any case.
bool names_a_device(std::string_view name) {
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
    std::string stem(name.substr(0, name.find('.')));
    std::transform(stem.begin(), stem.end(), stem.begin(), [](unsigned char c) { return std::tolower(c); });
    static constexpr std::array<std::string_view, 4> plain = {"con", "prn", "aux", "nul"};
    if (std::ranges::find(plain, stem) != plain.end()) return true;
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '0' && stem[3] <= '9';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = quorvel::fuzz::as_text(data, size);

    const std::string cleaned = clean_file_name(input);
    FUZZ_CHECK(cleaned.size() <= 255, "a cleaned name longer than 255 bytes");
    FUZZ_CHECK(!has_forbidden_byte(cleaned), "a cleaned name with a separator, reserved or control character");
    FUZZ_CHECK(cleaned.empty() || (cleaned.back() != '.' && cleaned.back() != ' '),
               "a cleaned name ending in a dot or a space");
    FUZZ_CHECK(!names_a_device(cleaned), "a cleaned name that opens a Windows device");
    FUZZ_CHECK(clean_file_name(cleaned) == cleaned, "cleaning a cleaned name changed it");
    // Nothing is invented: the cleaned name is the input's bytes with some left out.
    std::size_t at = 0;
    for (char c : cleaned) {
        at = input.find(c, at);
        FUZZ_CHECK(at != std::string_view::npos, "a cleaned name with bytes the input does not have in that order");
        ++at;
    }

    const std::string name = installer_file_name(input, "zelbopos", "-installer");
    FUZZ_CHECK(!name.empty(), "an empty installer file name");
    FUZZ_CHECK(name.find('/') == std::string::npos, "an installer file name with a slash");
    return 0;
}
