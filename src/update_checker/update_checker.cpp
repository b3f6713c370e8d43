#include "update_checker/update_checker.h"

namespace quorvel::update_checker {

void request_update_check(AppHandle&, std::string_view) {}

}  // namespace quorvel::update_checker
