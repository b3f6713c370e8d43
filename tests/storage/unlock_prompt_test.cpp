// The keyring's real unlock prompt (gcr-prompter, started by the bus) on a private Xvfb: a read
// waits for the user for the whole limit, then reports the keyring as locked instead of waiting
// for ever, and leaves the prompt (and the keyring daemon) alone; the next read waits for that
// same prompt, and the password typed into it gives the value.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "keyring_control.h"
#include "platform/credential_store.h"

namespace quorvel::platform {
namespace {

using namespace std::chrono_literals;

bool on_path(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Xvfb on a display it picks itself (-displayfd); stopped with the object.
class Xvfb {
public:
    Xvfb() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);  // made before the fork: the child only execs
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "800x600x24",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // The number and the line feed may come in separate writes; Xvfb gives up if the second
        // one finds the pipe closed.
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~Xvfb() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

std::string on_display(const std::string& display, const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(("DISPLAY=" + display + " " + command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
    return out;
}

// How many unlock prompts are on the screen.
int prompts_visible(const std::string& display) {
    const std::string found = on_display(display, "xdotool search --onlyvisible --name 'Unlock Login Keyring'");
    return static_cast<int>(std::count(found.begin(), found.end(), '\n'));
}

TEST(UnlockPrompt, AnUnansweredPromptBoundsTheReadAndStaysForTheUserWhoseAnswerTheNextReadTakes) {
    if (!on_path("Xvfb") || !on_path("xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool is missing (scripts/install-deps.sh installs them)";
    if (!std::filesystem::exists("/usr/share/dbus-1/services/org.gnome.keyring.SystemPrompter.service"))
        GTEST_SKIP() << "gnome-keyring's prompter (package gcr) is not installed";
    const char* password = std::getenv("QUORVEL_KEYRING_PASSWORD");
    ASSERT_NE(password, nullptr) << "run through tests/support/with-keyring.sh";

    Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    ASSERT_EQ(test::set_activation_display(x.display()), "");
    auto e = CredentialEntry::create("User", "com.zelbo-pos.quorvel.test", "prompt").value();
    ASSERT_TRUE(e.set_secret(std::vector<std::uint8_t>{1, 2, 3}));
    const std::string daemon = test::secret_service_owner();
    ASSERT_FALSE(daemon.empty());
    ASSERT_EQ(test::lock_login_collection(), "");

    // Nobody answers: the read ends after the limit and says locked.
    const auto started = std::chrono::steady_clock::now();
    auto first = std::async(std::launch::async, [&] { return e.get_secret(); });
    int most = 0;
    while (first.wait_for(200ms) != std::future_status::ready) most = std::max(most, prompts_visible(x.display()));
    const auto waited = std::chrono::steady_clock::now() - started;
    auto unanswered = first.get();
    EXPECT_EQ(most, 1) << "one prompt while the read waited";
    ASSERT_FALSE(unanswered);
    EXPECT_TRUE(unanswered.error().unavailable()) << unanswered.error().message;
    EXPECT_GE(waited, unlock_prompt_limit - 1s) << "the user had the whole limit to answer";
    EXPECT_EQ(prompts_visible(x.display()), 1) << "the prompt stays for the user";
    EXPECT_EQ(test::secret_service_owner(), daemon) << "the keyring daemon is still the same";

    // The next read waits for the same prompt; the user types the password into it.
    auto second = std::async(std::launch::async, [&] { return e.get_secret(); });
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(prompts_visible(x.display()), 1) << "no second prompt on top of the first";
    const std::string window = on_display(x.display(), "xdotool search --onlyvisible --name 'Unlock Login Keyring'");
    on_display(x.display(), "xdotool windowfocus --sync " + window.substr(0, window.find('\n')) + " type --delay 20 '" +
                                password + "'");
    on_display(x.display(), "xdotool key Return");
    ASSERT_EQ(second.wait_for(unlock_prompt_limit + 10s), std::future_status::ready);
    auto answered = second.get();
    ASSERT_TRUE(answered) << answered.error().message;
    EXPECT_EQ(*answered, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_FALSE(test::login_collection_locked());
    EXPECT_EQ(test::set_activation_display(""), "");
}

}  // namespace
}  // namespace quorvel::platform
