// Narrowing conversions the check must report, one per marked line.
#include <filesystem>
#include <fstream>
#include <string>

#include <QFile>
#include <QString>

namespace fs = std::filesystem;

std::string describe(const std::filesystem::path& dir, const std::string& name, const char* env, char** argv,
                     std::string_view asset) {
    std::string text = "in " + dir.string();  // expect: member
    text += dir.generic_string();             // expect: member
    auto u8 = dir.u8string();                 // expect: member
    std::wstring w = dir.wstring();           // expect: member
    std::filesystem::path a(name);            // expect: construct
    fs::path b = fs::path(asset);             // expect: construct
    std::filesystem::path c = dir / name;     // expect: implicit
    c /= std::string(asset);                  // expect: implicit
    std::filesystem::path d;
    d = env;                   // expect: implicit
    d.replace_filename(name);  // expect: implicit
    struct {
        std::optional<std::filesystem::path> file;
    } options;
    options.file = argv[1];  // expect: implicit
    std::ofstream log("x");
    log << dir;                                        // expect: stream
    std::FILE* f = std::fopen(dir.c_str(), "rb");      // expect: c_str
    QString q = QString::fromStdString(dir.string());  // expect: member
    QString r = QFile::decodeName(name.c_str());       // expect: qt
    auto opt = std::optional<std::filesystem::path>(dir);
    text += opt->string();                                             // expect: member
    return text + std::filesystem::path(std::string(asset)).string();  // expect: member construct
}
