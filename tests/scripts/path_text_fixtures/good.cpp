// The same work done through the helper, and path uses that involve no text at all.
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/utf8_path.h"

namespace fs = std::filesystem;

std::string describe(const std::filesystem::path& dir, const std::string& name, std::string_view asset) {
    std::string text = "in " + quorvel::path_to_utf8(dir);  // a comment may say dir.string()
    std::filesystem::path a(quorvel::path_from_utf8(name));
    fs::path b = quorvel::path_from_utf8(asset);
    std::filesystem::path c = dir / quorvel::path_from_utf8(name) / "webview" / L"cache";
    c /= "logs";
    std::filesystem::path d = dir.parent_path();
    std::filesystem::path e(dir);
    std::filesystem::path f;
    f = a;
    f.replace_extension(".log");
    std::ifstream in(dir / "quorvel.log", std::ios::binary);
    const char* message = "a \".string()\" in a literal is no call";
    std::string half = name.substr(0, 4) + std::to_string(name.size() / 2);
    return text + message + half + std::string(asset) + quorvel::path_to_utf8(b / c / d / e / f);
}
