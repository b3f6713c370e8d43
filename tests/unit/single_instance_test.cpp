// The system side of the single instance on Linux: private folders, the lock and the user at the
// other end of a socket. Cases with another user need root (to chown, and to run setpriv).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/single_instance.h"
#include "shell_core/instance_places.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using platform::InstanceLock;
using test::TempDir;

// The owner given to files that must count as another user's. Running as root, this process is uid
// 0, so the two always differ.
constexpr uid_t nobody = 65534;

// Uses lstat, so a link reports itself and not its target. The mask drops the file type but keeps
// the sticky and set-id bits. If the path is missing, st stays zeroed and the result is 0, which
// fails a comparison with 0700.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // The old value is copied into a string before the change, because setenv and unsetenv may
    // invalidate the pointer getenv returned. A value of nullopt removes the variable for the
    // object's life.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    // A variable that was not set before is removed again, not left behind with some value.
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// A folder with the given mode, handed to another user when owner is set.
void make_dir(const fs::path& dir, mode_t mode, std::optional<uid_t> owner = std::nullopt) {
    // The mode is set in a separate step because the umask would trim the one given at creation,
    // while chmod applies 0755 or 01777 exactly.
    fs::create_directory(dir);
    ::chmod(dir.c_str(), mode);
    // Changing the owner needs root, so callers that pass one skip the test first. A failed ASSERT
    // returns from this helper only, not from the test that called it.
    if (owner) {
        ASSERT_EQ(::chown(dir.c_str(), *owner, *owner), 0);
    }
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; inside a
// helper the test itself would carry on.
#define SKIP_UNLESS_ROOT() \
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user (uid 65534)"

TEST(PrivateDir, MadeClosedAndAcceptedOnlyWhenItIsTheUsersOwnAndClosed) {
    SKIP_UNLESS_ROOT();
    TempDir tmp;
    // Each row prepares a path in its own way. The refusal is the part of the message after the
    // path, so the comparison below puts the folder's name and a space in front of it.
    struct Case {
        std::string name;
        void (*prepare)(const fs::path&);
        std::string refusal;  // empty: accepted
    } cases[] = {
        {"missing: made with mode 0700", [](const fs::path&) {}, ""},
        {"own and closed", [](const fs::path& d) { make_dir(d, 0700); }, ""},
        {"own but open to others", [](const fs::path& d) { make_dir(d, 0755); }, "is open to other users (mode 0755)"},
        {"another user's", [](const fs::path& d) { make_dir(d, 0700, nobody); }, "belongs to another user (uid 65534)"},
        {"a link to an own closed folder",
         [](const fs::path& d) {
             // The target is one the function would accept by itself, so being a link is the only
             // reason left to refuse it.
             make_dir(d.string() + "-real", 0700);
             fs::create_directory_symlink(d.string() + "-real", d);
         },
         "is a link, not a folder"},
        {"a file", [](const fs::path& d) { test::write_file(d, "x"); }, "is not a folder"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Every row gets its own path, d0, d1 and so on, so nothing prepared for one row is met by
        // the next.
        fs::path dir = tmp / ("d" + std::to_string(n++));
        c.prepare(dir);
        auto made = platform::make_private_dir(dir);
        if (c.refusal.empty()) {
            EXPECT_TRUE(made) << c.name << ": " << made.error();
            // Holds for a folder just made as well as for one that was there already.
            EXPECT_EQ(mode_of(dir), 0700u) << c.name;
        } else {
            ASSERT_FALSE(made) << c.name;
            // The whole message is compared, so each refusal must name its own reason and the mode
            // or uid it found.
            EXPECT_EQ(made.error(), dir.string() + " " + c.refusal) << c.name;
        }
    }
    // The parent "no" does not exist: only the last level is made, and a missing parent is an
    // error.
    EXPECT_FALSE(platform::make_private_dir(tmp / "no" / "parent"));
}

TEST(PrivateDir, TheRuntimeFolderCountsOnlyWhenItIsTheUsersOwnAndClosed) {
    SKIP_UNLESS_ROOT();
    TempDir tmp;
    make_dir(tmp / "own", 0700);
    // Open to everyone with the sticky bit, the usual mode of /tmp. Being owned by this user is
    // not enough to make it count.
    make_dir(tmp / "shared", 01777);
    make_dir(tmp / "theirs", 0700, nobody);
    // Three outcomes are told apart: a usable folder, no folder without an error as when the
    // variable is unset, and an error when it names something that cannot be used, be it relative,
    // shared, foreign or missing.
    struct Case {
        std::optional<std::string> value;
        bool error;
        std::optional<fs::path> dir;
    } cases[] = {
        {std::nullopt, false, std::nullopt},
        {"", false, std::nullopt},
        {(tmp / "own").string(), false, tmp / "own"},
        {"relative/dir", true, std::nullopt},
        {(tmp / "shared").string(), true, std::nullopt},
        {(tmp / "theirs").string(), true, std::nullopt},
        {(tmp / "missing").string(), true, std::nullopt},
    };
    for (const Case& c : cases) {
        ScopedEnv env("XDG_RUNTIME_DIR", c.value);
        auto dir = platform::user_runtime_dir();
        std::string name = c.value.value_or("(unset)");
        // An expected without a value is an error, so !dir is compared with the error column. A
        // result that holds an empty optional is still a success.
        ASSERT_EQ(!dir, c.error) << name;
        if (dir) {
            EXPECT_EQ(*dir, c.dir) << name;
        }
    }
}

TEST(InstancePlaces, TheLockFollowsTheDataAndTheEndpointPrefersTheRuntimeFolder) {
    TempDir tmp;
    make_dir(tmp / "run", 0700);
    make_dir(tmp / "open-run", 0755);
    const fs::path data = tmp / "data" / "app";
    const fs::path own = data / "instance";
    const fs::path runtime = tmp / "run" / "app";
    // Each row lists the outcome for one state of the two folders. The lock stays with the data
    // folder whenever that can be used and moves to the runtime folder only when it cannot.
    // Endpoints are listed in order of preference, runtime folder first. With neither folder the
    // lock path and the list are empty.
    struct Case {
        std::string name;
        std::optional<std::string> runtime_env;
        bool data_blocked;  // a file where the data folder belongs
        fs::path lock_file;
        std::vector<std::string> endpoints;
        // Counts folders that were tried and turned down. An unset runtime variable is not a
        // refusal, so "neither" has 1, for the blocked data folder.
        std::size_t refusals;
    } cases[] = {
        {"both folders",
         (tmp / "run").string(),
         false,
         own / "s.lock",
         {(runtime / "s.sock").string(), (own / "s.sock").string()},
         0},
        {"no runtime folder", std::nullopt, false, own / "s.lock", {(own / "s.sock").string()}, 0},
        {"a runtime folder open to others",
         (tmp / "open-run").string(),
         false,
         own / "s.lock",
         {(own / "s.sock").string()},
         1},
        {"no data folder", (tmp / "run").string(), true, runtime / "s.lock", {(runtime / "s.sock").string()}, 1},
        {"neither", std::nullopt, true, fs::path(), {}, 1},
    };
    for (const Case& c : cases) {
        // Clears what the row before left, be it a folder or the blocking file; otherwise a
        // blocked row would also block the rows after it.
        fs::remove_all(tmp / "data");
        if (c.data_blocked) test::write_file(tmp / "data", "in the way");
        ScopedEnv env("XDG_RUNTIME_DIR", c.runtime_env);
        auto places = instance_places("app", data, "s");
        EXPECT_EQ(places.lock_file, c.lock_file) << c.name;
        EXPECT_EQ(places.endpoints, c.endpoints) << c.name;
        EXPECT_EQ(places.refused.size(), c.refusals) << c.name;
        if (!c.data_blocked) {
            // The data folder was wiped above, so this folder was made by the call and must be
            // closed from the start.
            EXPECT_EQ(mode_of(own), 0700u) << c.name;
        }
    }
}

TEST(InstanceLockFile, OneHolderAtATimeWhoLeavesANoteForTheOthers) {
    TempDir tmp;
    const fs::path file = tmp / "x.lock";
    // No file exists yet, and reading the note then gives an empty text.
    EXPECT_EQ(platform::read_lock_note(file), "");
    {
        auto first = InstanceLock::try_lock(file);
        ASSERT_TRUE(first) << first.error();
        ASSERT_TRUE(first->held());
        ASSERT_TRUE(first->write_note("/run/user/1000/app/long-endpoint-name.sock"));
        // If the text were written over the old one without cutting the file, the tail of the long
        // name would remain and the note read below would be wrong.
        ASSERT_TRUE(first->write_note("/run/app.sock"));  // a shorter note replaces it whole
        EXPECT_EQ(mode_of(file), 0600u);

        // try_lock has three outcomes: an error, a lock that is held, and an object that is not
        // held because someone else has it. This attempt comes from the same process, so the lock
        // must also conflict there, which classic per-process fcntl record locks would not do.
        auto second = InstanceLock::try_lock(file);
        ASSERT_TRUE(second) << second.error();
        EXPECT_FALSE(second->held());
        // Only the holder may write; the next check shows that the first note was left untouched.
        EXPECT_FALSE(second->write_note("mine"));
        EXPECT_EQ(platform::read_lock_note(file), "/run/app.sock");
    }
    // Both objects ended with the block above, while the file itself may still be there. What
    // counts is that the lock can be taken again.
    auto after = InstanceLock::try_lock(file);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->held()) << "the lock ends with its holder";
}

TEST(InstanceLockFile, ALinkOrAnotherUsersFileIsRefused) {
    SKIP_UNLESS_ROOT();
    TempDir tmp;
    // The target belongs to this user, so the link is refused for being a link and not for its
    // owner.
    test::write_file(tmp / "target", "");
    fs::create_symlink(tmp / "target", tmp / "link.lock");
    test::write_file(tmp / "theirs.lock", "");
    // Root could open this file in spite of its owner, so the refusal has to come from a check of
    // the owner.
    ASSERT_EQ(::chown((tmp / "theirs.lock").c_str(), nobody, nobody), 0);
    for (const char* name : {"link.lock", "theirs.lock"}) {
        auto lock = InstanceLock::try_lock(tmp / name);
        EXPECT_FALSE(lock) << name;
    }
}

// A Unix socket listening at path, served by a process of the given user.
class Listener {
public:
    // Starts a small Python server, through setpriv when another user is asked for. It prints
    // "ready" only after listen, and reading that line blocks until then, so a connection made
    // after the constructor cannot come too early.
    Listener(const fs::path& path, std::optional<uid_t> as) {
        std::string command =
            as ? "setpriv --reuid=" + std::to_string(*as) + " --regid=" + std::to_string(*as) + " --clear-groups " : "";
        // The system's own Python: one under root's home (pyenv) is out of the other user's reach.
        command +=
            "/usr/bin/python3 -c 'import socket, sys\n"
            "s = socket.socket(socket.AF_UNIX)\ns.bind(sys.argv[1])\ns.listen()\nprint(\"ready\", flush=True)\n"
            "c, _ = s.accept()\nc.recv(1)' " +
            path.string();
        pipe_ = ::popen(command.c_str(), "r");
        char line[16] = {};
        // If the command cannot start or the script fails early, the read meets the end of the
        // pipe and ready_ stays false.
        ready_ = pipe_ && std::fgets(line, sizeof line, pipe_) && std::string(line) == "ready\n";
    }
    // pclose waits for the server, which ends once its one connection is closed. The test
    // therefore closes its descriptor before the listener leaves scope.
    ~Listener() {
        if (pipe_) ::pclose(pipe_);
    }
    bool ready() const { return ready_; }

private:
    FILE* pipe_ = nullptr;
    bool ready_ = false;
};

// Returns a connected descriptor that the caller must close, or -1 after closing the socket itself
// when the connection fails.
int connect_to(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Bounded by the size of sun_path and always ends with a zero byte; a longer path would be
    // cut, so the socket names in the test are kept short.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(SocketPeer, TellsTheUserAtTheOtherEnd) {
    SKIP_UNLESS_ROOT();
    if (std::system("command -v setpriv >/dev/null && test -x /usr/bin/python3") != 0)
        GTEST_SKIP() << "setpriv or /usr/bin/python3 is missing";
    TempDir tmp;
    ::chmod(tmp.path().c_str(), 0777);  // so that the other user can make its socket here
    struct Case {
        std::string name;
        std::optional<uid_t> server;
        bool same;
    } cases[] = {{"a process of this user", std::nullopt, true}, {"a process of another user", nobody, false}};
    int n = 0;
    for (const Case& c : cases) {
        fs::path path = tmp / ("s" + std::to_string(n++));
        // Built inside the loop, so each server has ended before the next row starts its own.
        Listener listener(path, c.server);
        ASSERT_TRUE(listener.ready()) << c.name;
        int fd = connect_to(path);
        ASSERT_GE(fd, 0) << c.name;
        // Both answers are fetched before the descriptor is closed, and checked only afterwards. A
        // failing ASSERT leaves the test at once and would otherwise skip the close.
        auto same = platform::peer_is_this_user(fd);
        auto pid = platform::peer_process_id(fd);
        ::close(fd);
        ASSERT_TRUE(pid) << c.name << ": " << pid.error();
        EXPECT_NE(*pid, static_cast<unsigned long>(::getpid())) << c.name;  // the listener's, not ours
        // Two layers: same itself tells whether the question could be answered, and *same is the
        // answer.
        ASSERT_TRUE(same) << c.name << ": " << same.error();
        EXPECT_EQ(*same, c.same) << c.name;
    }
    // No descriptor has the number -1, so both calls must report an error. For the first one
    // EXPECT_FALSE tests for that error, not for an answer of "another user".
    EXPECT_FALSE(platform::peer_is_this_user(-1));
    EXPECT_FALSE(platform::peer_process_id(-1));
}

}  // namespace
}  // namespace quorvel
