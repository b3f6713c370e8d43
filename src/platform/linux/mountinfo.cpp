/*
 * Turns the text of a mountinfo table into a list of mounts, without any system call.
 * parse_mountinfo() cuts each line into fields and undoes the escapes in the two it keeps;
 * mounts_from_mountinfo() then adds a displayable name and a local-disk flag and folds repeated
 * mount points into one. The functions share no state and work on text passed in by the caller.
 */
#include "platform/linux/mountinfo.h"

#include <algorithm>

namespace quorvel::platform {
namespace {

// The kernel writes space, tab, newline and backslash in a path as a backslash and three octal
// digits.
std::string unescape(std::string_view field) {
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // For example \040 gives 0*64 + 4*8 + 0 = 32, a space. A backslash without three octal
        // digits after it, or with a value above 255 such as \777 (511), is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            if (value < 256) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// The fields are views into `line`, so they live only as long as the caller's text. A run of
// spaces separates once and yields no empty field.
std::vector<std::string_view> split_spaces(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && line[pos] == ' ') ++pos;
        if (pos >= line.size()) break;
        std::size_t end = line.find(' ', pos);
        if (end == std::string_view::npos) end = line.size();
        fields.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return fields;
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
    // id parent major:minor root mount-point options [optional fields...] - fstype source super
    std::vector<MountEntry> entries;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        auto fields = split_spaces(line);
        if (fields.size() < 7) continue;
        // The optional fields vary in number, so the type is found from the dash, not by a fixed
        // index. In "36 35 98:0 / /mnt rw master:1 - ext4 /dev/sda1 rw" the dash is field 7 and
        // the type field 8; with no optional field the dash is field 6.
        std::size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        if (dash + 1 >= fields.size()) continue;
        // Unescaping has to follow the split, or a space inside a path would cut it in two.
        entries.push_back({unescape(fields[4]), unescape(fields[dash + 1])});
    }
    return entries;
}

std::vector<Mount> mounts_from_mountinfo(std::string_view text) {
    std::vector<Mount> mounts;
    for (const MountEntry& entry : parse_mountinfo(text)) {
        Mount mount{entry.mount_point, utf8_lossy(entry.mount_point), is_local_disk(entry.fs_type)};
        // Compares the raw path, not the lossy text, in which two different invalid names can look
        // alike. A replacement keeps the earlier slot: /a, /b, /a gives the later /a first, then
        // /b.
        auto same = std::find_if(mounts.begin(), mounts.end(),
                                 [&](const Mount& m) { return m.mount_path == mount.mount_path; });
        if (same != mounts.end()) *same = std::move(mount);
        else mounts.push_back(std::move(mount));
    }
    return mounts;
}

bool is_local_disk(std::string_view fs_type) {
    static constexpr std::string_view excluded[] = {
        // network
        "cifs",
        "9p",
        "ceph",
        "glusterfs",
        "fuse.glusterfs",
        "afs",
        "fuse.sshfs",
        "ncpfs",
        "davfs",
        "fuse.davfs2",
        // RAM
        "tmpfs",
        "ramfs",
        // optical
        "iso9660",
        "udf",
        // pseudo
        "proc",
        "sysfs",
        "devtmpfs",
        "devpts",
        "cgroup",
        "cgroup2",
        "securityfs",
        "debugfs",
        "tracefs",
        "mqueue",
        "hugetlbfs",
        "pstore",
        "bpf",
        "configfs",
        "fusectl",
        "autofs",
        "binfmt_misc",
        "efivarfs",
        "nsfs",
        "rpc_pipefs",
        "selinuxfs",
        "rootfs",
        "nfsd",
        "sockfs",
        "pipefs",
        "anon_inodefs",
        "devfs",
        "usbfs",
        "fuse.gvfsd-fuse",
        "fuse.portal",
        "fuse.lxcfs",
        "binder",
    };
    if (fs_type.empty()) return false;
    // Prefixes take in the versioned names, such as nfs4 and smb3. The list below needs an exact
    // match, so a type that is in neither, fuseblk for instance, counts as local.
    if (fs_type.starts_with("nfs") || fs_type.starts_with("smb")) return false;
    for (std::string_view name : excluded)
        if (fs_type == name) return false;
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < bytes.size()) {
        unsigned char lead = byte(i);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            // The narrowed second-byte ranges reject overlong forms (after E0 and F0) and values
            // above U+10FFFF (after F4).
            if (lead == 0xE0) lo = 0xA0;
            if (lead == 0xED) hi = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            if (lead == 0xF0) lo = 0x90;
            if (lead == 0xF4) hi = 0x8F;
        } else {
            // A stray continuation byte, or a lead that can start no valid sequence (C0, C1, F5
            // and up), is replaced on its own.
            out.append(replacement);
            ++i;
            continue;
        }
        std::size_t k = 1;
        for (; k <= need && i + k < bytes.size(); ++k) {
            unsigned char c = byte(i + k);
            bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
            if (!ok) break;
        }
        if (k == need + 1) {
            out.append(bytes.substr(i, need + 1));
        } else {
            out.append(replacement);
        }
        // k counts the lead plus the bytes accepted after it, so it is at least 1 and the loop
        // advances. E2 82 41 stops at k = 2: one replacement covers E2 82, and 41 is read afresh
        // as "A".
        i += k;
    }
    return out;
}

}  // namespace quorvel::platform
