#include "app/second_instance.h"

#include "contract/app_handle.h"
#include "util/arg_list.h"
#include "util/shell_log.h"

namespace quorvel {

void on_second_instance(AppHandle& app, std::span<const std::string> args) {
    if (Window* main = app.window(main_window_label)) {
        (void)main->show();
        (void)main->set_focus();
    }
    // One piece, through the lock of the shell log's copy on standard output, so that no log
    // line from another thread lands in the middle of it.
    shell_log::write_stdout("second instance args: " + quoted_list(args) + "\n");
}

}  // namespace quorvel
