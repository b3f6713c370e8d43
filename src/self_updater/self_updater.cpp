#include "self_updater/self_updater.h"

namespace quorvel::self_updater {

void register_component(AppHandle&) {}

}  // namespace quorvel::self_updater
