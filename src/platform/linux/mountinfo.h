#pragma once
// /proc/self/mountinfo, read without touching the file systems it names.
#include <string>
#include <string_view>
#include <vector>

#include "platform/volumes.h"

namespace quorvel::platform {

struct MountEntry {
    std::string mount_point;  // octal escapes undone; raw bytes
    std::string fs_type;
};

// The entries of a mountinfo text in its order; malformed lines are skipped.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// The mounts of a mountinfo text, one per mount point. A mount made later on the same point
// hides the earlier one (and statvfs on that point reads the later one), so it takes its place.
std::vector<Mount> mounts_from_mountinfo(std::string_view text);

// True for file systems on a local disk: ext4, btrfs, xfs, overlay and the like. False for
// network (nfs*, cifs, smb*, fuse.sshfs, 9p, ceph, glusterfs, afs), RAM (tmpfs, ramfs), optical
// (iso9660, udf) and pseudo file systems (proc, sysfs, cgroup, ...).
bool is_local_disk(std::string_view fs_type);

// Bytes as UTF-8 text, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace quorvel::platform
