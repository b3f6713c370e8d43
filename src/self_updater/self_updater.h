#pragma once
// The program's own self-updater component: not built yet. register_component() does nothing
// until it is written.
namespace quorvel {
class AppHandle;
}

namespace quorvel::self_updater {

void register_component(AppHandle& app);

}  // namespace quorvel::self_updater
