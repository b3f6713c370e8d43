#include "support/comma_locale.h"

#include <clocale>
#include <cstdlib>
#include <stdexcept>

namespace quorvel::test {
namespace {

bool decimal_comma(const char* name) {
    if (!std::setlocale(LC_ALL, name)) return false;
    return std::string(std::localeconv()->decimal_point) == ",";
}

}  // namespace

CommaLocale::CommaLocale() {
    if (const char* locpath = std::getenv("LOCPATH")) {
        had_locpath_ = true;
        old_locpath_ = locpath;
    }
    old_c_locale_ = std::setlocale(LC_ALL, nullptr);
    for (const char* name : {"sl_SI.UTF-8", "de_DE.UTF-8"}) {
        if (decimal_comma(name)) {
            name_ = name;
            break;
        }
    }
    if (name_.empty()) {
        // localedef writes where it is told without being root; glibc then finds the locale
        // through LOCPATH.
        std::string command = "localedef -i sl_SI -f UTF-8 '" + (dir_ / "sl_SI.UTF-8").string() + "' >/dev/null 2>&1";
        [[maybe_unused]] int status = std::system(command.c_str());
        ::setenv("LOCPATH", dir_.path().c_str(), 1);
        if (decimal_comma("sl_SI.UTF-8")) name_ = "sl_SI.UTF-8";
    }
    if (name_.empty()) {
        why_not_ =
            "no comma-decimal locale here, and localedef could not make sl_SI.UTF-8 "
            "(the Debian package locales provides its sources)";
        std::setlocale(LC_ALL, old_c_locale_.c_str());
        return;
    }
    try {
        std::locale::global(std::locale(name_));
    } catch (const std::runtime_error& e) {
        why_not_ = "the C++ library refuses the locale " + name_ + ": " + e.what();
        std::setlocale(LC_ALL, old_c_locale_.c_str());
    }
}

CommaLocale::~CommaLocale() {
    // std::locale::global also sets the C locale when the locale has a name; the C locale is
    // put back after it.
    std::locale::global(old_cpp_locale_);
    std::setlocale(LC_ALL, old_c_locale_.c_str());
    if (had_locpath_) ::setenv("LOCPATH", old_locpath_.c_str(), 1);
    else ::unsetenv("LOCPATH");
}

}  // namespace quorvel::test
