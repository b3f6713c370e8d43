#include "app/open_database.h"

#include "app_log/app_log.h"
#include "common/app_handle.h"
#include "common/runtime.h"
#include "db/database.h"

namespace quorvel {

void open_database_after_first_show(AppHandle& app) {
    app.events().once("frontend-ready", [&app](const nlohmann::json&) {
        app.runtime().spawn([&app] {
            if (auto opened = db::open_database(app); !opened)
                app_log::write("WARN", "DB open at start-up failed: " + db::text_of(opened.error()));
        });
    });
}

}  // namespace quorvel
