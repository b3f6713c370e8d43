#pragma once
// The smallest runner that serves the Windows checks: each group of cases is a function that
// calls check() for every behaviour it shows; the driver (main.cpp) runs the groups in order
// and ends with the line "N passed, M failed". No GoogleTest: Debian has no mingw build of it
// and the check must stay one quick program under Wine.
#include <filesystem>
#include <string>

namespace quorvel::wincheck {

// Records one behaviour and prints "ok: what" or "FAILED: what (detail)".
void check(bool ok, const std::string& what, const std::string& detail = {});

// A fresh, empty folder for one group, below the check's own work folder.
std::filesystem::path work_dir(const std::string& name);

// The folder the check program lives in (the helper programs are built beside it).
std::filesystem::path program_dir();

// Waits up to `millis` for the file to exist.
bool wait_for_file(const std::filesystem::path& file, unsigned millis);

// This process's user as an SDDL SID ("S-1-5-21-..."), empty when the token cannot be read.
std::wstring this_user_sid();

std::string read_text(const std::filesystem::path& file);
void write_text(const std::filesystem::path& file, const std::string& text);

// The groups, one per source file.
void credential_cases();
void master_key_cases();
void autostart_cases();
void durable_file_cases();
void append_file_cases();
void replacement_file_cases();
void idle_time_cases();
void volume_cases();
void folder_cases();
void unicode_path_cases();
void instance_cases();
void misc_cases();
void signature_cases();
void process_cases();
void command_line_cases();
void private_folder_cases();
void held_file_cases();
void publisher_cases();
void installer_start_cases();
void resource_cases();
void http_cases();
void closed_output_cases();
// Run only on request, in a process of their own (see http_cases, closed_output_cases).
void http_trusted_cases();
void download_cases();
void closed_output_writer_cases();

}  // namespace quorvel::wincheck
