/*
 * Follows disk monitoring from mountinfo text to the reported status: lines become mounts, the
 * mount holding a folder is chosen, its space is measured, and the result is logged, emitted as
 * disk-space and kept in DiskStore. The first tests check the separate steps with tables of
 * literal input, and the later ones run check and get_disk_status against a RecordingApp.
 * RecordingMounts replaces the system's mount list and notes how it is used, which shows whether
 * an answer was measured or came from the store. The last test reads the real mount list.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "contract/runtime.h"
#include "disk_monitor/disk_monitor.h"
#include "platform/linux/mountinfo.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using disk_monitor::DiskStatus;
using disk_monitor::DiskStore;
using nlohmann::json;
using platform::Mount;
using platform::Space;
using Lines = std::vector<std::string>;

// Seven lines give five entries: the garbage line and the one without a lone dash are dropped
// without an error. The type is the first field after that dash, which has to be searched for
// because zero, one or two optional fields stand before it here. The last line has no newline and
// must still be read.
TEST(MountInfo, ReadsMountPointAndTypeWithEscapesAndOptionalFields) {
    const std::string text =
        "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
        "23 22 0:5 / /proc rw,nosuid - proc proc rw\n"
        "24 22 8:3 / /media/My\\040Disk\\011x rw shared:2 master:3 - vfat /dev/sdb1 rw\n"
        "25 22 8:4 / /back\\134slash rw - btrfs /dev/sdc1 rw\n"
        "garbage line\n"
        "26 22 8:5 / /no-dash rw ext4 /dev/sdd1 rw\n"
        "27 22 0:40 / /mnt/share rw - nfs4 server:/export rw";
    auto entries = platform::parse_mountinfo(text);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].mount_point, "/");
    EXPECT_EQ(entries[0].fs_type, "ext4");
    EXPECT_EQ(entries[1].fs_type, "proc");
    // The kernel writes special characters as octal: \040 is 32, a space, and \011 is 9, a tab.
    EXPECT_EQ(entries[2].mount_point, "/media/My Disk\tx");
    EXPECT_EQ(entries[2].fs_type, "vfat");
    EXPECT_EQ(entries[3].mount_point, "/back\\slash");
    EXPECT_EQ(entries[4].mount_point, "/mnt/share");
    EXPECT_EQ(entries[4].fs_type, "nfs4");
}

// The decision rests on the type name alone. A test for names starting with fuse would not do,
// since fuseblk sits on a block device and counts while fuse.sshfs is remote and does not. Overlay
// counts too, although it has no device of its own.
TEST(MountInfo, LocalDisksCountNetworkRamOpticalAndPseudoDoNot) {
    for (std::string_view local :
         {"ext4", "ext3", "btrfs", "xfs", "overlay", "vfat", "exfat", "ntfs3", "fuseblk", "zfs", "f2fs"})
        EXPECT_TRUE(platform::is_local_disk(local)) << local;
    for (std::string_view other :
         {"nfs",     "nfs4",       "cifs",    "smb3",    "smbfs",  "fuse.sshfs", "9p",     "ceph",        "glusterfs",
          "afs",     "tmpfs",      "ramfs",   "iso9660", "udf",    "proc",       "sysfs",  "devtmpfs",    "devpts",
          "cgroup2", "securityfs", "debugfs", "tracefs", "mqueue", "hugetlbfs",  "autofs", "binfmt_misc", ""})
        EXPECT_FALSE(platform::is_local_disk(other)) << other;
}

// The bytes EF BF BD are U+FFFD, the replacement character. E2 82 is a valid start cut off by x,
// so it gives one replacement and the x survives. ED A0 80 would encode a surrogate, and A0 may
// not follow ED, so each of the three bytes is replaced separately. C0 can never start a sequence,
// so C0 and AF give two.
TEST(MountInfo, PathBytesBecomeTextWithReplacementCharacters) {
    // A hex escape in a C++ literal takes in every hex digit that follows. The cases work because
    // o and x are not hex digits; a letter from a to f after an escape would need the literal to
    // be split.
    struct Case {
        std::string_view bytes, text;
    } cases[] = {
        {"/mnt/plain", "/mnt/plain"},
        {"/mnt/\xC5\xA1ola", "/mnt/\xC5\xA1ola"},
        {"/mnt/\xF0\x9F\x92\xBE", "/mnt/\xF0\x9F\x92\xBE"},
        {"/mnt/\xFF", "/mnt/\xEF\xBF\xBD"},
        {"/mnt/\xC5", "/mnt/\xEF\xBF\xBD"},
        {"/mnt/\xE2\x82x", "/mnt/\xEF\xBF\xBDx"},                    // a cut-off sequence is one replacement
        {"/\xED\xA0\x80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // no surrogates
        {"/\xC0\xAF", "/\xEF\xBF\xBD\xEF\xBF\xBD"},                  // no overlong forms
    };
    for (const Case& c : cases) EXPECT_EQ(platform::utf8_lossy(c.bytes), c.text) << c.bytes;
}

// Comparing plain strings would accept /hom for /home/u/data. Comparing components brings its own
// special case: std::filesystem gives /home/ an empty last component, which must not stop it from
// matching.
TEST(DiskPaths, PrefixIsComparedComponentByComponent) {
    struct Case {
        std::string mount, path;
        bool prefix;
    } cases[] = {
        {"/", "/home/u/data", true},
        {"/home", "/home/u/data", true},
        {"/home/", "/home/u/data", true},
        {"/home/u/data", "/home/u/data", true},
        {"/hom", "/home/u/data", false},
        {"/home/u/data2", "/home/u/data", false},
        {"/home/u/data/more", "/home/u/data", false},
        {"/srv", "/home/u/data", false},
        {"", "/home/u/data", false},
    };
    for (const Case& c : cases) EXPECT_EQ(disk_monitor::is_path_prefix(c.mount, c.path), c.prefix) << c.mount;
}

// A mount list that records which mount points get measured; every one has 1 TiB, of which
// free_bytes are free.
struct RecordingMounts {
    // The default of 50 GB free is far above the 4 GiB limit, so a test gets a healthy disk unless
    // it asks for something else.
    explicit RecordingMounts(std::vector<Mount> list, std::uint64_t free_bytes = 50'000'000'000)
        : mounts(std::move(list)), free(free_bytes) {}
    // Both callbacks capture this, so the object must outlive the source it hands out. In return,
    // changes to free or unreadable take effect even after source() was called.
    disk_monitor::VolumeSource source() {
        return {[this] {
                    ++listings;
                    return mounts;
                },
                [this](const std::filesystem::path& mount) -> std::optional<Space> {
                    // The mount is noted before the unreadable check, so a failed measurement is
                    // recorded as well.
                    measured.push_back(mount.string());
                    if (unreadable) return std::nullopt;
                    return Space{1ull << 40, free};
                }};
    }
    std::vector<Mount> mounts;
    std::uint64_t free;
    bool unreadable = false;
    int listings = 0;
    Lines measured;
};

// The holding mount is chosen first and its kind is looked at afterwards. If network and RAM
// mounts were filtered out beforehand, a folder on tmpfs would fall through to / and be reported
// with the space of a disk it is not on.
TEST(DiskVolumeChoice, TheMostSpecificMountHoldsTheFolderWhateverItsKind) {
    const std::string data = "/home/u/.local/share/com.zelbo-pos.quorvel";
    struct Case {
        std::string name;
        std::string mountinfo;
        std::optional<std::string> measured;  // the mount point measured, or none at all
    } cases[] = {
        {"root only", "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n", "/"},
        {"folder mount beats the root", "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 8:2 / /home rw - btrfs /dev/sda2 rw\n",
         "/home"},
        {"folder mount listed first still wins",
         "2 1 8:2 / /home/u rw - xfs /dev/sda2 rw\n1 0 8:1 / / rw - ext4 /dev/sda1 rw\n", "/home/u"},
        {"a RAM disk holding the folder is not measured as its parent's disk",
         "1 0 8:1 / / rw - overlay overlay rw\n3 1 0:10 / /home/u/.local/share rw - tmpfs tmpfs rw\n", std::nullopt},
        {"a network mount holding the folder is not measured as its parent's disk",
         "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 0:9 / /home/u/.local rw - nfs4 srv:/x rw\n", std::nullopt},
        {"a network home, with the folder on it",
         "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n4 1 0:11 / /home rw - cifs //s/h rw\n", std::nullopt},
        {"a local disk inside a network mount holds what is below it",
         "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n4 1 0:11 / /home rw - nfs srv:/h rw\n5 4 8:3 / /home/u rw - ext4 "
         "/dev/sdb rw\n",
         "/home/u"},
        {"network and RAM mounts elsewhere do not matter",
         "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 0:9 / /mnt/share rw - nfs4 srv:/x rw\n3 1 0:10 / /run rw - tmpfs "
         "tmpfs rw\n",
         "/"},
        {"a sibling with a longer name does not contain the folder",
         "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 8:2 / /home/u/.local/share/com.zelbo-pos.quorvel-old rw - ext4 "
         "/dev/sdb rw\n",
         "/"},
        {"a RAM disk mounted over a disk hides it",
         "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 8:2 / /home rw - ext4 /dev/sdb rw\n3 2 0:12 / /home rw - tmpfs tmpfs "
         "rw\n",
         std::nullopt},
        {"a disk mounted over a RAM disk hides it",
         "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 0:12 / /home rw - tmpfs tmpfs rw\n3 2 8:2 / /home rw - ext4 /dev/sdb "
         "rw\n",
         "/home"},
        {"nothing holds the folder", "2 1 8:1 / /srv rw - ext4 /dev/sda1 rw\n", std::nullopt},
    };
    for (const Case& c : cases) {
        // Where /home appears twice, the later line must win because it covers the earlier one.
        // choose_mount keeps the first of equal entries, so a list in plain line order would make
        // it pick the hidden mount.
        RecordingMounts mounts(platform::mounts_from_mountinfo(c.mountinfo));
        auto status = disk_monitor::measure_folder(data, mounts.source());
        // ASSERT is needed here, since the mount point is read through status below.
        ASSERT_EQ(status.has_value(), c.measured.has_value()) << c.name;
        if (c.measured) {
            EXPECT_EQ(status->mount_point, *c.measured) << c.name;
        }
        // Only the chosen mount is read: another one may hang (a network share gone away).
        EXPECT_EQ(mounts.measured, c.measured ? Lines{*c.measured} : Lines{}) << c.name;
    }
}

// The kind must not break the tie. The first /home is not a local disk and the second is, yet the
// first is returned; preferring the local one would report a volume that does not hold the folder.
TEST(DiskVolumeChoice, EqualMountPointsKeepTheFirstListed) {
    std::vector<Mount> mounts = {{"/", "/", true}, {"/home", "/home", false}, {"/home", "/home", true}};
    auto chosen = disk_monitor::choose_mount(mounts, "/home/u/data");
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->mount_text, "/home");
    EXPECT_FALSE(chosen->local_disk);
}

// The limit is 4 GiB, or 4 * 1024^3 = 4294967296 bytes, and the comparison is strict: one byte
// less is low, exactly that amount is not.
TEST(DiskStatusValues, LowBelowFourGibibytes) {
    struct Case {
        std::uint64_t free;
        bool low;
    } cases[] = {{0, true}, {4294967295, true}, {4294967296, false}, {std::uint64_t{1} << 40, false}};
    for (const Case& c : cases) {
        DiskStatus s = disk_monitor::status_of("/", Space{1ull << 41, c.free}, 1234);
        EXPECT_EQ(s.is_low, c.low) << c.free;
        EXPECT_EQ(nlohmann::json(disk_monitor::to_json(s)), (json{{"mountPoint", "/"},
                                                                  {"availableBytes", c.free},
                                                                  {"totalBytes", 1ull << 41},
                                                                  {"isLow", c.low},
                                                                  {"checkedAtMs", 1234}}));
    }
}

class DiskCheckTest : public ::testing::Test {
protected:
    // Members are initialised in the order of declaration, and app and disk are both built from
    // the path of tmp, so it has to stay first.
    test::TempDir tmp;
    test::RecordingApp app{tmp.path()};
    test::LogCapture log;
    // A disk that holds the test's data folder, and a list where nothing does.
    RecordingMounts disk{{{"/nowhere", "/nowhere", true}, {tmp.path(), tmp.path().string(), true}}, 10'000'000'000};
    RecordingMounts elsewhere{{{"/nowhere", "/nowhere", true}}};
};

TEST_F(DiskCheckTest, HealthyDiskLogsInfoAndEmits) {
    app.states().manage<DiskStore>();
    // The store is registered before this call because check does not create one; without it the
    // result would be logged and emitted but not kept.
    disk_monitor::check(app, "startup", disk.source());
    std::string mount = tmp.path().string();
    EXPECT_EQ(log.lines(),
              (Lines{"[INFO] Disk monitor: disk ok (startup) mount=" + mount + " available=10000000000 bytes"}));
    auto events = app.emitted("disk-space");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["mountPoint"], mount);
    EXPECT_EQ(events[0]["availableBytes"], 10'000'000'000ull);
    EXPECT_EQ(events[0]["totalBytes"], 1ull << 40);
    EXPECT_EQ(events[0]["isLow"], false);
    EXPECT_GT(events[0]["checkedAtMs"].get<std::uint64_t>(), 0u);
    auto& store = app.state<DiskStore>();
    // The log line and the event are there once check returns, but the store may be filled a
    // little later, so this has to wait instead of reading it once.
    ASSERT_TRUE(test::eventually([&] { return store.read().has_value(); }));
    // Comparing the whole object includes checkedAtMs, so the event and the cached value must come
    // from the same measurement.
    EXPECT_EQ(nlohmann::json(disk_monitor::to_json(*store.read())), events[0]);
    EXPECT_EQ(disk.measured, Lines{mount});
}

TEST_F(DiskCheckTest, LowDiskLogsAWarning) {
    // One byte under 4 GiB, the largest amount that still counts as low.
    disk.free = 4294967295;
    disk_monitor::check(app, "idle", disk.source());
    EXPECT_EQ(log.lines(), (Lines{"[WARN] Disk monitor: LOW DISK SPACE (idle) mount=" + tmp.path().string() +
                                  " available=4294967295 bytes"}));
    auto events = app.emitted("disk-space");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["isLow"], true);
}

TEST_F(DiskCheckTest, WithoutTheStoreOnlyTheCachingIsSkipped) {
    disk_monitor::check(app, "startup", disk.source());
    // The runtime is shut down before the checks so that no background work is left that could
    // still change what they see.
    app.runtime().shutdown();
    EXPECT_EQ(app.emitted("disk-space").size(), 1u);
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(app.states().try_get<DiskStore>(), nullptr);
}

TEST_F(DiskCheckTest, NoVolumeWarnsAndDoesNothingElse) {
    // The root is a local disk here, but the RAM mount is the more specific one for the data
    // folder. The expected result is therefore no volume at all, not the root's numbers.
    RecordingMounts ram{{{"/", "/", true}, {tmp.path(), tmp.path().string(), false}}};
    // This is a copy, and source() is called on it later, so its callbacks use the copy's own flag
    // and leave disk readable for the last case.
    RecordingMounts unreadable = disk;
    unreadable.unreadable = true;
    struct Case {
        std::string why;
        RecordingMounts* mounts;
        std::string dir_error;
    } cases[] = {
        {"nothing holds the folder", &elsewhere, ""},
        {"the folder is on a RAM disk", &ram, ""},
        {"the size cannot be read", &unreadable, ""},
        {"no data folder", &disk, "no home"},
    };
    app.states().manage<DiskStore>();
    for (const Case& c : cases) {
        // A new capture for each case keeps the expected output at exactly one line, whatever the
        // earlier cases logged.
        test::LogCapture lines;
        app.dir_error = c.dir_error;
        disk_monitor::check(app, "startup", c.mounts->source());
        EXPECT_EQ(lines.lines(), Lines{"[WARN] Disk monitor: could not compute disk payload (no matching disk?)"})
            << c.why;
        // The command meets the same failure but answers null, so the page gets a value and not an
        // error.
        EXPECT_EQ(disk_monitor::get_disk_status(app, c.mounts->source()), json(nullptr)) << c.why;
    }
    app.runtime().shutdown();
    // These checks cover all the cases together: a single event or cached status from any of them
    // would fail here.
    EXPECT_TRUE(app.emitted().empty());
    EXPECT_FALSE(app.state<DiskStore>().read());
    EXPECT_EQ(ram.measured, Lines{}) << "a RAM disk is never measured";
}

TEST_F(DiskCheckTest, CommandMeasuresOnceThenAnswersFromTheStore) {
    app.states().manage<DiskStore>();
    json first = disk_monitor::get_disk_status(app, disk.source());
    EXPECT_EQ(disk.listings, 1);
    EXPECT_EQ(first["mountPoint"], tmp.path().string());
    // No waiting is needed here, unlike after check: the command has filled the store by the time
    // it returns.
    ASSERT_TRUE(app.state<DiskStore>().read());
    EXPECT_EQ(nlohmann::json(disk_monitor::to_json(*app.state<DiskStore>().read())), first);
    json second = disk_monitor::get_disk_status(app, disk.source());
    // The count is still 1, so the second answer came from the store and the mount list was not
    // read again.
    EXPECT_EQ(disk.listings, 1);
    EXPECT_EQ(second, first);
    EXPECT_TRUE(app.emitted().empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DiskCheckTest, CommandAnswersWhatACheckCached) {
    app.states().manage<DiskStore>();
    // No mount in the list is called /cached, so this answer can only come from the store.
    DiskStatus cached{"/cached", 5, 6, true, 7};
    app.state<DiskStore>().replace(cached);
    EXPECT_EQ(disk_monitor::get_disk_status(app, disk.source()), disk_monitor::to_json(cached));
    EXPECT_EQ(disk.listings, 0);
}

TEST_F(DiskCheckTest, CommandWithoutAVolumeAnswersNullAndCachesNothing) {
    app.states().manage<DiskStore>();
    EXPECT_EQ(disk_monitor::get_disk_status(app, elsewhere.source()), json(nullptr));
    EXPECT_FALSE(app.state<DiskStore>().read());
    EXPECT_EQ(disk_monitor::get_disk_status(app, elsewhere.source()), json(nullptr));
    // A null answer is not kept, so each call reads the mounts again: two calls, two listings. A
    // disk that turns up later can therefore still be found.
    EXPECT_EQ(elsewhere.listings, 2);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DiskCheckTest, RealVolumeListHoldsTheDataFolder) {
    app.states().manage<DiskStore>();
    // The folder has to exist first, because canonical and space both fail on a missing path.
    std::filesystem::create_directories(*app.app_data_dir());
    json status = disk_monitor::get_disk_status(app);
    // This holds only if the temporary folder lies on a local disk; on tmpfs the command would
    // answer null and the test would stop here.
    ASSERT_TRUE(status.is_object()) << status;
    std::string mount = status["mountPoint"];
    // The mount table lists resolved paths, so the folder is resolved as well; a symbolic link on
    // the way to it could otherwise hide the match.
    EXPECT_TRUE(disk_monitor::is_path_prefix(mount, std::filesystem::canonical(*app.app_data_dir()))) << mount;
    EXPECT_GT(status["totalBytes"].get<std::uint64_t>(), 0u);
    EXPECT_LE(status["availableBytes"].get<std::uint64_t>(), status["totalBytes"].get<std::uint64_t>());
    auto space = std::filesystem::space(*app.app_data_dir());
    // Only the total is compared with a second reading. The free space can change between the two
    // calls, so above it is merely checked against the total.
    EXPECT_EQ(status["totalBytes"].get<std::uint64_t>(), space.capacity);
}

}  // namespace
}  // namespace quorvel
