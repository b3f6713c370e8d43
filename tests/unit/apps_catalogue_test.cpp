/*
 * Checks the catalogue of installable programs, the search for their executables, the reading of
 * values from their XML descriptors and the shortening of version texts. The tests on installed
 * programs point WINEPREFIX at a temporary folder, place files there, and hand the path from
 * find_installed_executable on to read_installed_value, which finds the descriptor from it. The
 * parsing rules are tested apart from the disk by giving XML text straight to
 * find_descriptor_value. WINEPREFIX and HOME belong to the whole process, so tests that change
 * them must not run side by side in one process.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "apps_manager/catalogue.h"
#include "platform/program_files.h"
#include "support/temp_dir.h"

namespace quorvel::apps_manager {
namespace {

namespace fs = std::filesystem;

TEST(AppCatalogue, HasTheTwoRowsInOrder) {
    auto rows = catalogue();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, "zelbopos");
    EXPECT_EQ(rows[0].name, "ZELBO POS");
    EXPECT_EQ(rows[0].description, "invoice register system at your Point-Of-Sale.");
    // The server address is given without a closing slash; the row's own path begins with one.
    EXPECT_EQ(manifest_url(rows[0], "https://127.0.0.1:9"), "https://127.0.0.1:9/ZELBOPOS/.latest.json");
    // The order counts: the search takes the first path that exists, so a program present in both
    // folders is found in the one without "(x86)".
    EXPECT_EQ(rows[0].executable_paths,
              (std::vector<std::string_view>{R"(C:\Program Files\ZELBO POS\ZELBOPOS.exe)",
                                             R"(C:\Program Files (x86)\ZELBO POS\ZELBOPOS.exe)"}));
    EXPECT_EQ(rows[1].id, "zelbooffice");
    EXPECT_EQ(rows[1].name, "ZELBO Office");
    EXPECT_EQ(rows[1].description, "the management app for your ZELBO POS system.");
    EXPECT_EQ(manifest_url(rows[1], "https://h"), "https://h/ZELBOOffice/.latest.json");
    EXPECT_EQ(rows[1].executable_paths,
              (std::vector<std::string_view>{R"(C:\Program Files\ZELBO Office\ZELBO Office.exe)",
                                             R"(C:\Program Files (x86)\ZELBO Office\ZELBO Office.exe)"}));
    for (const AppDef& row : rows) {
        // The row's flag and the flag of each source are separate. With these settings
        // read_installed_value returns "1.4.2" whole, as a test below shows; it is the source's
        // flag that shortens an installed value.
        EXPECT_TRUE(row.plain_version);
        ASSERT_EQ(row.version_sources.size(), 2u);
        EXPECT_EQ(row.version_sources[0].element, "versionLabel");
        EXPECT_EQ(row.version_sources[1].element, "versionNumber");
        for (const VersionSource& s : row.version_sources) {
            EXPECT_EQ(s.descriptor_path, "META-INF/AIR/application.xml");
            EXPECT_FALSE(s.attribute);
            EXPECT_FALSE(s.plain_version);
        }
    }
}

TEST(AppCatalogue, FindAppMatchesIdsExactly) {
    // This must stop the test on null, because the next line dereferences the result.
    ASSERT_NE(find_app("zelbopos"), nullptr);
    EXPECT_EQ(find_app("zelbopos")->name, "ZELBO POS");
    EXPECT_EQ(find_app("zelbooffice")->name, "ZELBO Office");
    // No trimming, case folding or prefix matching takes place: a single space too many or a
    // shortened id finds nothing.
    for (const char* id : {"ZELBOPOS", "", "abc", "zelbopos ", " zelbooffice", "zelbo"})
        EXPECT_EQ(find_app(id), nullptr) << id;
}

// A private Wine prefix in which the tests place executables and descriptors.
class InstalledApps : public ::testing::Test {
protected:
    // Each test gets a new fixture object and so an empty prefix of its own; the last argument
    // replaces a value already set outside.
    void SetUp() override { ::setenv("WINEPREFIX", (tmp / "prefix").c_str(), 1); }
    // The folder goes away with the fixture, so the variable must not outlive it.
    void TearDown() override { ::unsetenv("WINEPREFIX"); }

    // The part below drive C is given with forward slashes and must be relative, since joining an
    // absolute path would discard the prefix.
    fs::path program_dir(std::string_view sub) { return tmp / "prefix" / "drive_c" / sub; }
    // Two bytes are enough as content, because the search asks whether the path exists and does
    // not need a program that runs.
    fs::path place_executable(std::string_view sub, std::string_view exe) {
        fs::create_directories(program_dir(sub));
        test::write_file(program_dir(sub) / exe, "MZ");
        return program_dir(sub) / exe;
    }
    // Number and label go into the XML unescaped, so a caller has to escape characters such as &
    // itself.
    void place_descriptor(const fs::path& install_dir, std::string_view number, std::string_view label) {
        fs::create_directories(install_dir / "META-INF" / "AIR");
        test::write_file(install_dir / "META-INF" / "AIR" / "application.xml",
                         std::string(R"(<?xml version="1.0" encoding="utf-8"?>)") +
                             R"(<application xmlns="http://ns.adobe.com/air/application/33.1"><versionNumber>)" +
                             std::string(number) + "</versionNumber><versionLabel>" + std::string(label) +
                             "</versionLabel></application>");
    }

    test::TempDir tmp;
};

TEST(WindowsPaths, LiveInsideTheWinePrefix) {
    test::TempDir tmp;
    const char* old_home = std::getenv("HOME");
    // Copied before the first change, since the pointer from getenv may no longer be valid after
    // setenv.
    const std::string saved_home = old_home ? old_home : "";
    ::unsetenv("WINEPREFIX");
    ::setenv("HOME", tmp.path().c_str(), 1);
    // Without WINEPREFIX the prefix is .wine in the home folder. The drive letter becomes a
    // lower-case drive_c, and each backslash separates two folders.
    EXPECT_EQ(platform::native_program_path(R"(C:\Program Files (x86)\ZELBO POS\ZELBOPOS.exe)"),
              tmp / ".wine" / "drive_c" / "Program Files (x86)" / "ZELBO POS" / "ZELBOPOS.exe");
    ::setenv("WINEPREFIX", (tmp / "p").c_str(), 1);
    // Other drives follow the same pattern: D: becomes drive_d inside the prefix that WINEPREFIX
    // names.
    EXPECT_EQ(platform::native_program_path(R"(D:\Apps\x.exe)"), tmp / "p" / "drive_d" / "Apps" / "x.exe");
    ::unsetenv("WINEPREFIX");
    ::setenv("HOME", saved_home.c_str(), 1);
}

TEST_F(InstalledApps, NothingInstalledMeansNoExecutable) {
    // The prefix folder itself has not been created here, and that too must count as not installed
    // and not as an error.
    for (const AppDef& row : catalogue()) EXPECT_FALSE(find_installed_executable(row)) << row.id;
}

TEST_F(InstalledApps, FirstExistingPathWinsAndItsFolderHoldsTheDescriptor) {
    const AppDef& pos = *find_app("zelbopos");
    // The second path of the row is filled first, and alone, so that it is found; the two
    // descriptors hold different values to show which one was read.
    auto x86 = place_executable("Program Files (x86)/ZELBO POS", "ZELBOPOS.exe");
    place_descriptor(x86.parent_path(), "1.0.0", "4000");
    ASSERT_EQ(find_installed_executable(pos), x86);
    EXPECT_EQ(read_installed_value(pos, x86, "versionLabel"), "4000");
    EXPECT_EQ(read_installed_value(pos, x86, "versionNumber"), "1.0.0");

    // Now both paths exist and the earlier one in the row takes over, together with the descriptor
    // beside it.
    auto main = place_executable("Program Files/ZELBO POS", "ZELBOPOS.exe");
    place_descriptor(main.parent_path(), "1.4.2", "5120");
    ASSERT_EQ(find_installed_executable(pos), main);
    EXPECT_EQ(read_installed_value(pos, main, "versionLabel"), "5120");
    EXPECT_EQ(read_installed_value(pos, main, "versionNumber"), "1.4.2");
    // A name that is neither among the row's sources nor in the descriptor gives no value.
    EXPECT_EQ(read_installed_value(pos, main, "versionFoo"), std::nullopt);

    // Files of one program must not make the other count as installed.
    EXPECT_FALSE(find_installed_executable(*find_app("zelbooffice")));
}

TEST_F(InstalledApps, ADirectoryInPlaceOfTheExecutableHoldsTheDescriptorItself) {
    const AppDef& office = *find_app("zelbooffice");
    fs::path dir = program_dir("Program Files/ZELBO Office/ZELBO Office.exe");
    // Anything that exists at the path is accepted, even a folder. The descriptor is then looked
    // for inside that folder and not beside it.
    fs::create_directories(dir);
    place_descriptor(dir, "2.0.1", "77");
    ASSERT_EQ(find_installed_executable(office), dir);
    EXPECT_EQ(read_installed_value(office, dir, "versionLabel"), "77");
}

TEST_F(InstalledApps, MissingOrUnreadableDescriptorGivesNoValues) {
    const AppDef& pos = *find_app("zelbopos");
    auto exe = place_executable("Program Files/ZELBO POS", "ZELBOPOS.exe");
    // The program still counts as installed without a descriptor; just its values are missing.
    ASSERT_EQ(find_installed_executable(pos), exe);
    EXPECT_EQ(read_installed_value(pos, exe, "versionLabel"), std::nullopt);
    EXPECT_EQ(read_installed_value(pos, exe, "versionNumber"), std::nullopt);

    // A folder where the descriptor file should be.
    fs::create_directories(exe.parent_path() / "META-INF" / "AIR" / "application.xml");
    // A folder cannot be read as a file, and the outcome is the same as for a missing descriptor:
    // no value and no exception.
    EXPECT_EQ(read_installed_value(pos, exe, "versionNumber"), std::nullopt);
}

// The text is collected up to the next tag, comment or CDATA section, with entities resolved, and
// then trimmed: " 1&#46;2 " becomes "1.2". Reading ends there, so damage further on does no harm:
// "7" is found before a stray "<", while a wrong end tag ahead of the element gives nothing.
TEST(DescriptorWalk, FindsTheFirstMatchingElementAsTheRulesSay) {
    struct Case {
        const char* name;
        std::string xml;
        std::optional<std::string> want;
        // Rows that name no element look for this one.
        const char* element = "versionNumber";
    };
    // Put in front of every row, so the row called "empty input" is in fact a declaration with
    // nothing after it.
    const std::string decl = R"(<?xml version="1.0" encoding="utf-8" standalone="no"?>)";
    // The first start tag with the right local name decides, even when it yields nothing: an empty
    // pair followed by "2" gives no value. A self-closing tag does not decide, so the search goes
    // on and finds "2.0.0" behind it. The local name is what follows the first colon, which makes
    // x:y:versionNumber into y:versionNumber, and that does not match.
    const Case cases[] = {
        {"plain", "<a><versionNumber>1.4.2</versionNumber></a>", "1.4.2"},
        {"prefixed and padded", R"(<air:a xmlns:air="urn:x"><air:versionNumber>  1.4.2 
</air:versionNumber></air:a>)",
         "1.4.2"},
        {"deeply nested", "<a><b><c><d><versionNumber>9</versionNumber></d></c></b></a>", "9"},
        {"empty tag skipped", "<a><versionNumber/><versionNumber>2.0.0</versionNumber></a>", "2.0.0"},
        {"empty tag with space skipped", "<a><versionNumber  /><x><versionNumber>3</versionNumber></x></a>", "3"},
        {"first start tag without text decides",
         "<a><versionNumber></versionNumber><versionNumber>2</versionNumber></a>", std::nullopt},
        {"spaces only decide too", "<a><versionNumber>   </versionNumber><versionNumber>2</versionNumber></a>",
         std::nullopt},
        {"child element first", "<a><versionNumber><b>1</b></versionNumber></a>", std::nullopt},
        {"comment first", "<a><versionNumber><!-- c -->1</versionNumber></a>", std::nullopt},
        {"cdata first", "<a><versionNumber><![CDATA[1.0]]></versionNumber></a>", std::nullopt},
        {"text before cdata", "<a><versionNumber>1.0<![CDATA[x]]></versionNumber></a>", "1.0"},
        {"escapes resolved", "<a><versionLabel>R&amp;D &#65;&#x42; &lt;1&gt;</versionLabel></a>", "R&D AB <1>",
         "versionLabel"},
        {"other elements ignored", "<a><versionNumber>1</versionNumber><versionLabel>L</versionLabel></a>", "L",
         "versionLabel"},
        {"text split by an entity is one run", "<a><versionNumber> 1&#46;2 </versionNumber></a>", "1.2"},
        {"not well-formed before the element", "<a><b></c><versionNumber>1</versionNumber></a>", std::nullopt},
        {"undefined entity inside the text", "<a><versionNumber>1&bogus;</versionNumber></a>", std::nullopt},
        {"malformed after the element", "<a><versionNumber>7</versionNumber><</a>", "7"},
        {"broken end tag after complete text", "<a><versionNumber>7</versionNumber</a>", "7"},
        {"no such element", "<a><version>1</version><number>2</number></a>", std::nullopt},
        {"local name compared byte-wise", "<a><VersionNumber>1</VersionNumber></a>", std::nullopt},
        {"name that only ends like it", "<a><myversionNumber>1</myversionNumber></a>", std::nullopt},
        {"prefix cut at the first colon", "<a><x:y:versionNumber>1</x:y:versionNumber></a>", std::nullopt},
        {"utf-8 text", "<a><versionNumber>\xc5\xbe 1</versionNumber></a>", "\xc5\xbe 1"},
        {"invalid utf-8", "<a><versionNumber>\xff</versionNumber></a>", std::nullopt},
        {"unclosed at the end", "<a><versionNumber>1", std::nullopt},
        {"empty input", "", std::nullopt},
        {"not xml", "versionNumber=1", std::nullopt},
    };
    for (const Case& c : cases) {
        // No attribute and no shortening, so the element's trimmed text is compared as it stands.
        const VersionSource source{"META-INF/AIR/application.xml", c.element, std::nullopt, false};
        EXPECT_EQ(find_descriptor_value(decl + c.xml, source), c.want) << c.name;
    }
}

TEST(DescriptorWalk, ReadsRealisticAirDescriptors) {
    const std::string default_ns = R"(<?xml version="1.0" encoding="utf-8" standalone="no"?>
<application xmlns="http://ns.adobe.com/air/application/33.1">
  <id>com.zelbo.pos</id>
  <filename>ZELBOPOS</filename>
  <name>ZELBO POS</name>
  <versionNumber>1.4.2</versionNumber>
  <versionLabel>5120</versionLabel>
  <initialWindow>
    <content>ZELBOPOS.swf</content>
    <visible>true</visible>
  </initialWindow>
  <supportedProfiles>extendedDesktop desktop</supportedProfiles>
</application>
)";
    // Differs from the first descriptor in its prefixed names, a comment ahead of the root and
    // line breaks around the number; the same sources must read both.
    const std::string prefixed = R"(<?xml version="1.0" encoding="utf-8"?>
<!-- generated by the packager -->
<air:application xmlns:air="http://ns.adobe.com/air/application/33.1">
  <air:name>ZELBO Office</air:name>
  <air:versionNumber>
     2.10.0
  </air:versionNumber>
  <air:versionLabel>R&amp;D 6001</air:versionLabel>
</air:application>
)";
    const VersionSource number{"META-INF/AIR/application.xml", "versionNumber", std::nullopt, false};
    const VersionSource label{"META-INF/AIR/application.xml", "versionLabel", std::nullopt, false};
    const VersionSource plain_label{"META-INF/AIR/application.xml", "versionLabel", std::nullopt, true};
    EXPECT_EQ(find_descriptor_value(default_ns, number), "1.4.2");
    EXPECT_EQ(find_descriptor_value(default_ns, label), "5120");
    EXPECT_EQ(find_descriptor_value(prefixed, number), "2.10.0");
    EXPECT_EQ(find_descriptor_value(prefixed, label), "R&D 6001");

    // Attribute sources and the plain-version flag, which the catalogue itself does not use.
    const VersionSource attr{"x.xml", "versionNumber", "value", false};
    // With an attribute source a self-closing tag can supply the value. The first tag lacks the
    // attribute and is passed over; the second matches by local name, although its prefix is not
    // declared, and its entity is resolved.
    EXPECT_EQ(find_descriptor_value(R"(<a><versionNumber/><versionNumber air:value="3 &amp; 4"/></a>)", attr), "3 & 4");
    EXPECT_EQ(find_descriptor_value(R"(<a><versionNumber other="1"/></a>)", attr), std::nullopt);

    test::TempDir tmp;
    fs::create_directories(tmp / "app" / "META-INF" / "AIR");
    test::write_file(tmp / "app" / "META-INF" / "AIR" / "application.xml", prefixed);
    test::write_file(tmp / "app" / "Office.exe", "MZ");
    AppDef row{"t", "T", "", "/t.json", {}, {plain_label}, true};
    // The label is shortened as well, but it has no dot and is a single piece, so it comes out
    // whole.
    EXPECT_EQ(read_installed_value(row, tmp / "app" / "Office.exe", "versionLabel"), "R&D 6001");
    row.version_sources = {{"META-INF/AIR/application.xml", "versionNumber", std::nullopt, true}};
    // "2.10.0" has the pieces 2, 10 and 0, and the first two joined give "210".
    EXPECT_EQ(read_installed_value(row, tmp / "app" / "Office.exe", "versionNumber"), "210");
}

TEST(PlainVersion, JoinsTheFirstTwoPieces) {
    // The text is split at dots, empty pieces are skipped and the first two are joined without a
    // dot: "..3..9.." gives "39". Both "1.10" and "11.0" give "110", so the result cannot be
    // turned back into a version. Outer white space goes, including the Unicode kinds, while a
    // space inside a piece stays, as in "ab c". Some literals are split in two because a hex
    // escape would otherwise take in the digit that follows it.
    const std::pair<const char*, const char*> cases[] = {
        {"2.4.1", "24"},
        {"1.10", "110"},
        {"11.0", "110"},
        {" 7 ", "7"},
        {"..3..9..", "39"},
        {"", ""},
        {"...", ""},
        {"3", "3"},
        {"5120", "5120"},
        {"1.2.3.4", "12"},
        {"\t\n 2.0 \r", "20"},
        {"\xc2\xa0"
         "1.5\xe3\x80\x80",
         "15"},  // no-break space and ideographic space
        {"\xe2\x80\x83"
         "4\xe2\x80\xa8",
         "4"},  // em space and line separator
        {"\xe2\x80\x8b"
         "4",
         "\xe2\x80\x8b"
         "4"},  // zero-width space is not white space
        {"a.b c.d", "ab c"},
    };
    // The brackets make leading and trailing white space visible in a failure message.
    for (const auto& [in, want] : cases) EXPECT_EQ(plain_version(in), want) << "[" << in << "]";
}

}  // namespace
}  // namespace quorvel::apps_manager
