// Log files opened for appending, and files put in place in one step when complete.
#include <windows.h>

#include <string>

#include "check.h"
#include "platform/file.h"
#include "platform/replace_file.h"

namespace quorvel::wincheck {
using namespace quorvel::platform;

// The cases share one file and each starts from the bytes the earlier ones left, so a changed
// record shifts the sizes and texts expected further down. Both open() results that later lines
// depend on are tested first, because an expected without a value must not be dereferenced.
void append_file_cases() {
    const auto dir = work_dir("append");
    const auto path = dir / "quorvel.log";

    auto first = AppendFile::open(path);
    check(first.has_value() && first->is_open(), "open creates a missing file");
    if (!first) return;
    check(first->write("one\n").has_value() && first->size() == 4, "size() follows what was written",
          std::to_string(first->size()));

    // Two writers on one file: every record lands at the end, none overwrites another.
    auto second = AppendFile::open(path);
    check(second.has_value() && second->size() == 4, "a second writer sees the same size");
    if (!second) return;
    (void)second->write("two\n");
    (void)first->write("three\n");
    check(read_text(path) == "one\ntwo\nthree\n", "writers never overwrite each other's records", read_text(path));
    // 4 + 4 + 6 = 14 bytes, of which this handle wrote 10 itself. A size() that added up its own
    // writes would give 10 here.
    check(first->size() == 14, "size() counts the other writer's bytes too", std::to_string(first->size()));
    // With both writers closed, the 14 bytes seen on reopening come from the file itself and not
    // from a handle still in use.
    first->close();
    second->close();

    auto reopened = AppendFile::open(path);
    check(reopened && reopened->size() == 14, "reopening keeps the content");
    if (reopened) (void)reopened->write("four\n");
    check(read_text(path) == "one\ntwo\nthree\nfour\n", "reopening appends");

    // The shell's log starts its file anew this way while another handle may still be open.
    auto restarted = AppendFile::open(path, true);
    check(restarted && restarted->size() == 0, "open with truncate starts empty");
    if (restarted) (void)restarted->write("fresh\n");
    // This handle was opened before the truncation and had seen the file grow to 19 bytes. Writing
    // at a remembered offset would leave a gap after "fresh", which the next check would show.
    check(reopened && reopened->write("late\n").has_value(), "an older handle still writes after the restart");
    check(read_text(path) == "fresh\nlate\n", "and its record goes to the end of the new content", read_text(path));

    // The expected still holds a value after the move. It is the AppendFile inside that gave up
    // its handle, so it can still be asked, and its write() returns an error.
    AppendFile moved = std::move(*restarted);
    check(!restarted->is_open() && moved.is_open(), "moving hands the handle over");
    check(!restarted->write("x").has_value(), "a moved-from file refuses writes");

    auto folder = AppendFile::open(dir / "missing-folder" / "x.log");
    check(!folder && !folder.error().empty(), "a missing folder fails with the system's text",
          folder ? "" : folder.error());
}

// The destination's content carries over from block to block: "old installer", then "new " and the
// x's, then "B". The inner scopes matter as well, since the end of a ReplacementFile's life is
// what removes a partial file that was not committed.
void replacement_file_cases() {
    const auto dir = work_dir("replace");
    const auto destination = dir / "setup.exe";
    write_text(destination, "old installer");

    {
        auto file = ReplacementFile::create(destination);
        check(file.has_value(), "a partial file is created beside the destination");
        if (!file) return;
        check(file->partial_path().parent_path() == dir && std::filesystem::exists(file->partial_path()),
              "the partial file is in the destination's folder");
        (void)file->write("new ");
        (void)file->write(std::string(200000, 'x'));
        // By now 200,004 bytes have been written, so this shows that even a large write goes to
        // the partial file and not to the destination.
        check(read_text(destination) == "old installer", "the destination is untouched until commit");
        check(file->commit().has_value(), "commit");
        check(read_text(destination) == "new " + std::string(200000, 'x'),
              "after commit the destination is the new file");
        check(!std::filesystem::exists(file->partial_path()), "and the partial name is gone");
    }

    // The path is copied out because the file object is gone when the check runs. It stays empty
    // if create() failed, and the check tests for that, since an empty path does not exist either
    // and would pass for a removed file.
    std::filesystem::path abandoned;
    {
        auto file = ReplacementFile::create(destination);
        if (file) {
            abandoned = file->partial_path();
            (void)file->write("half");
        }
    }
    check(!abandoned.empty() && !std::filesystem::exists(abandoned), "an abandoned partial file is removed");
    check(read_text(destination).starts_with("new "), "and the destination stays as it was");

    // Two downloads of the same name get partial files of their own.
    auto a = ReplacementFile::create(destination);
    // Both objects are alive at once with the same destination, so a partial name derived from the
    // destination alone would collide here.
    auto b = ReplacementFile::create(destination);
    check(a && b && a->partial_path() != b->partial_path(), "two partial files never share a name");
    if (a && b) {
        (void)a->write("A");
        (void)b->write("B");
        // The && runs the commits from left to right, so b's is the later one and its "B" is what
        // must remain.
        check(a->commit().has_value() && b->commit().has_value() && read_text(destination) == "B",
              "the later commit wins");
    }

    // A destination held open without delete sharing (a running installer) cannot be replaced:
    // commit fails, the old file stays, the partial file goes.
    HANDLE held = CreateFileW(destination.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    std::filesystem::path partial;
    {
        auto file = ReplacementFile::create(destination);
        if (file) {
            partial = file->partial_path();
            (void)file->write("blocked");
            auto committed = file->commit();
            check(!committed && !committed.error().empty(),
                  "commit over a file held open fails with the system's text");
        }
    }
    // The handle has to stay open until the block above ends, because without it the commit would
    // go through and there would be no failure to look at.
    CloseHandle(held);
    check(read_text(destination) == "B", "the held file keeps its content");
    check(!partial.empty() && !std::filesystem::exists(partial), "the failed partial file is removed");

    auto nowhere = ReplacementFile::create(dir / "missing-folder" / "setup.exe");
    check(!nowhere, "a missing folder fails");
}

}  // namespace quorvel::wincheck
