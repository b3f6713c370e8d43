/*
 * Makes and removes the tests' scratch folders and reads and writes whole files byte for byte; a
 * file that cannot be opened reads as empty text.
 */
#include "support/temp_dir.h"

#include <fstream>
#include <random>
#include <sstream>

namespace quorvel::test {

TempDir::TempDir() {
    std::random_device rd;
    for (;;) {
        path_ = std::filesystem::temp_directory_path() / ("quorvel-test-" + std::to_string(rd()));
        // False means the folder already exists, so a name taken by another test leads to a new
        // random number and not to a shared folder.
        if (std::filesystem::create_directory(path_)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace quorvel::test
