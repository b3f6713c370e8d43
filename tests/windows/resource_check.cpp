// The program's resources (res/windows/quorvel.rc), compiled with windres into this check
// program, read back through the loader: icon group 32512, the version block, the manifest.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <set>
#include <string>
#include <vector>

#include "check.h"
#include "quorvel_version.h"

namespace quorvel::wincheck {
namespace {

#pragma pack(push, 2)
// Laid straight over the resource bytes: three 16-bit fields, 6 bytes, with the entries following
// at once.
struct GroupHeader {
    WORD reserved, type, count;
};
// The 2-byte packing makes this 14 bytes, the stride of the entries in the resource. With default
// alignment the DWORD would round the size up to 16, and every entry after the first would be read
// from the wrong place.
struct GroupEntry {
    BYTE width, height, colors, reserved;
    WORD planes, bit_count;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

// The view points into the module's own mapped image, so nothing is copied or freed. A resource
// that is not found or cannot be loaded gives an empty view, which callers test through its size.
std::string_view resource(LPCWSTR name, LPCWSTR type) {
    HRSRC found = FindResourceW(nullptr, name, type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(nullptr, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    return data ? std::string_view(static_cast<const char*>(data), SizeofResource(nullptr, found)) : std::string_view{};
}

// The caller must make sure that four bytes exist from `at` on. Each char goes through uint8_t
// first, because a signed char of 0x80 or more would otherwise fill the upper bits with ones.
// Bytes 00 00 01 00 give 256.
std::uint32_t big_endian(std::string_view s, std::size_t at) {
    return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

// Failures come back as bracketed texts, so the caller's comparison fails and its message shows
// which lookup went wrong.
std::wstring version_string(const std::vector<BYTE>& block, const wchar_t* name) {
    struct Translation {
        WORD language, code_page;
    }* translation = nullptr;
    UINT size = 0;
    // The translation value is an array of language and code page pairs; only the first is used,
    // and the size test makes sure there is one.
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &size) ||
        size < sizeof(Translation))
        return L"<no translation>";
    wchar_t query[128];
    // Language 0x0409 with code page 0x04b0, for instance, gives the key 040904b0: four hex digits
    // each, zeros kept.
    swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language, translation->code_page, name);
    wchar_t* value = nullptr;
    if (!VerQueryValueW(block.data(), query, reinterpret_cast<void**>(&value), &size) || !value) return L"<missing>";
    // For a text value the size counts characters and may include the terminator, so the copy ends
    // at the first null within it.
    return std::wstring(value, wcsnlen(value, size));
}

// Cuts each character to one byte, which keeps ASCII only; good enough for the messages it is used
// in.
std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

}  // namespace

void resource_cases() {
    // Icon group 32512: six 32-bit images of 16 to 256 pixels, each a PNG of its stated size.
    const std::string_view group = resource(MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
    check(group.size() >= sizeof(GroupHeader), "icon group 32512 is present");
    if (group.size() >= sizeof(GroupHeader)) {
        const auto* header = reinterpret_cast<const GroupHeader*>(group.data());
        const auto* entries = reinterpret_cast<const GroupEntry*>(group.data() + sizeof(GroupHeader));
        // Six entries make 6 + 6 * 14 = 90 bytes, with nothing left over.
        check(header->type == 1 && header->count == 6 &&
                  group.size() == sizeof(GroupHeader) + header->count * sizeof(GroupEntry),
              "it is an icon group of six images", std::to_string(header->count));
        std::set<int> sizes;
        bool images_ok = true;
        std::string detail;
        // A failed check does not stop the function, so the loop tests for itself that each entry
        // lies inside the resource.
        for (WORD i = 0; i < header->count && group.size() >= sizeof(GroupHeader) + (i + 1) * sizeof(GroupEntry); ++i) {
            const GroupEntry& e = entries[i];
            // The width is a single byte, so 256 pixels is stored as 0.
            const int side = e.width ? e.width : 256;
            sizes.insert(side);
            const std::string_view image = resource(MAKEINTRESOURCEW(e.id), MAKEINTRESOURCEW(3) /* RT_ICON */);
            // After the 8-byte signature come the first chunk's length and type, which puts the
            // width at byte 16 and the height at 20. The size test comes first because both reads
            // need bytes up to 23.
            const bool png = image.size() > 24 && image.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8) &&
                             big_endian(image, 16) == std::uint32_t(side) &&
                             big_endian(image, 20) == std::uint32_t(side);
            // Width and height are compared as stored, so the 256-pixel entry matches as 0 and 0.
            if (!png || image.size() != e.bytes || e.bit_count != 32 || e.height != e.width) {
                images_ok = false;
                detail += std::to_string(side) + " ";
            }
        }
        check(sizes == std::set<int>{16, 24, 32, 48, 64, 256}, "its sizes are 16, 24, 32, 48, 64 and 256 pixels");
        check(images_ok, "each image is a 32-bit PNG of the size its entry states", detail);
        // The loader's own choice for a 32-pixel request is the 32-pixel image.
        const int chosen = LookupIconIdFromDirectoryEx(reinterpret_cast<PBYTE>(const_cast<char*>(group.data())), TRUE,
                                                       32, 32, LR_DEFAULTCOLOR);
        // Stays 0 if the chosen id matches no entry, and the check then fails showing 0.
        int chosen_side = 0;
        for (WORD i = 0; i < header->count; ++i)
            if (entries[i].id == chosen) chosen_side = entries[i].width ? entries[i].width : 256;
        check(chosen_side == 32, "Windows picks the 32-pixel image for a 32-pixel icon", std::to_string(chosen_side));
        // LoadIconW returns a shared icon, which must not be destroyed here.
        HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512));
        check(icon != nullptr, "LoadIconW decodes the group");
    }

    // The version block: numbers and texts from the project version.
    wchar_t self[MAX_PATH * 4];
    // The version functions take a file name, not a module handle, so the program looks up its own
    // path.
    GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(self, &ignored);
    check(size > 0, "the version block is present");
    if (size > 0) {
        std::vector<BYTE> block(size);
        GetFileVersionInfoW(self, 0, size, block.data());
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT fixed_size = 0;
        // Each half packs two 16-bit numbers, the first in the high word: version 1.2.3 gives
        // 0x00010002 here and 0x00030000 below.
        const DWORD ms = (QUORVEL_VERSION_MAJOR << 16) | QUORVEL_VERSION_MINOR;
        const DWORD ls = (QUORVEL_VERSION_PATCH << 16) | 0;
        // The pointer received leads into `block`, so it is valid only as long as that vector and
        // is not freed.
        check(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size) && fixed &&
                  fixed->dwSignature == 0xFEEF04BD && fixed->dwFileVersionMS == ms && fixed->dwFileVersionLS == ls &&
                  fixed->dwProductVersionMS == ms && fixed->dwProductVersionLS == ls && fixed->dwFileType == VFT_APP,
              "the numeric file and product versions are " QUORVEL_VERSION_TEXT ".0");
        // Going through a path widens the narrow version text for comparison with the wide
        // strings.
        const std::wstring version = std::filesystem::path(QUORVEL_VERSION_TEXT).wstring();
        struct Text {
            const wchar_t* name;
            std::wstring value;
        };
        const Text texts[] = {
            {L"CompanyName", L"zelbo-pos"}, {L"FileDescription", L"quorvel"}, {L"ProductName", L"quorvel"},
            {L"FileVersion", version},      {L"ProductVersion", version},
        };
        for (const Text& t : texts) {
            const std::wstring got = version_string(block, t.name);
            check(got == t.value, "version text " + narrow(t.name) + " is " + narrow(t.value), narrow(got));
        }
    }

    // The manifest, as resource 1 of type RT_MANIFEST: common controls 6, nothing else.
    const std::string_view manifest = resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
    check(!manifest.empty(), "the manifest resource (RT_MANIFEST 1) is present");
    check(manifest.find("name=\"Microsoft.Windows.Common-Controls\"") != std::string_view::npos &&
              manifest.find("version=\"6.0.0.0\"") != std::string_view::npos,
          "it asks for common controls 6.0.0.0");
    check(manifest.find("requestedExecutionLevel") == std::string_view::npos &&
              manifest.find("dpiAware") == std::string_view::npos,
          "it sets no execution level and no DPI awareness");
    // The loader read it: comctl32 now comes from the side-by-side store's version 6 assembly
    // (Windows: WinSxS\amd64_microsoft.windows.common-controls_6595b64144ccf1df_6.0...; Wine
    // keeps the same folder name, though its copy reports 5.81 from DllGetVersion).
    HMODULE comctl = LoadLibraryW(L"comctl32.dll");
    // Starts empty, so if the library does not load, the search below finds nothing and the check
    // fails.
    wchar_t loaded[MAX_PATH * 4] = L"";
    if (comctl) GetModuleFileNameW(comctl, loaded, MAX_PATH * 4);
    std::wstring lower(loaded);
    // The folder's letter case may differ, so the path is lowered before it is compared with
    // lower-case text.
    for (wchar_t& c : lower) c = static_cast<wchar_t>(towlower(c));
    check(lower.find(L"\\winsxs\\") != std::wstring::npos &&
              lower.find(L"microsoft.windows.common-controls_6595b64144ccf1df_6.") != std::wstring::npos,
          "the manifest takes effect: comctl32 is loaded from the version 6 assembly", narrow(lower));
}

}  // namespace quorvel::wincheck
