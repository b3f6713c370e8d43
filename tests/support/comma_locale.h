#pragma once
// A locale that writes numbers with a decimal comma, made the process's C and C++ locale for
// the object's life (both are restored afterwards):
//
//     test::CommaLocale comma;
//     if (!comma.active()) GTEST_SKIP() << comma.why_not();
//     ... printf("%.1f") now writes "21,3" ...
//
// sl_SI.UTF-8 or de_DE.UTF-8 when the machine has one; otherwise sl_SI.UTF-8 is compiled with
// localedef into a private folder that LOCPATH points at. The locale is process-wide, so tests
// that use it run nothing else at the same time.
#include <locale>
#include <string>

#include "support/temp_dir.h"

namespace quorvel::test {

class CommaLocale {
public:
    CommaLocale();
    ~CommaLocale();
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool active() const { return why_not_.empty(); }
    const std::string& why_not() const { return why_not_; }
    const std::string& name() const { return name_; }

private:
    TempDir dir_;
    std::string name_;
    std::string why_not_;
    std::string old_c_locale_;
    std::locale old_cpp_locale_;
    bool had_locpath_ = false;
    std::string old_locpath_;
};

}  // namespace quorvel::test
