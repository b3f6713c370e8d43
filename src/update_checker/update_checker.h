#pragma once
// Self-update check: not built yet. request_update_check() does nothing until it is written.
#include <string_view>

namespace quorvel {
class AppHandle;
}

namespace quorvel::update_checker {

struct UpdateCheckerState {};

void request_update_check(AppHandle& app, std::string_view reason);

}  // namespace quorvel::update_checker
