// The interface language: what a system locale, the plain copy and a stored setting name; the
// page's message catalogue as built into the program; the tray and the copy following a choice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/language.h"
#include "app/tray.h"
#include "platform/system_language.h"
#include "support/log_capture.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"
#include "tray_status/tray_status.h"
#include "ui_language/catalogue.h"
#include "ui_language/language.h"
#include "ui_language/plain_copy.h"

namespace quorvel::ui_language {
namespace {

using Code = std::optional<std::string_view>;

// An absent code becomes "<nothing>", which no case uses as a real code, so a failed comparison
// prints readable text on both sides.
std::string shown(Code code) { return code ? std::string(*code) : "<nothing>"; }

// The whole language part has to match, in any letter case, and it ends at a separator:
// "SL_si.utf8" gives "sl", while "slovenian" gives "en". Territory, script, code set and modifier
// do not change Serbian or Slovenian. For the pseudo-locale the part after the code does count, as
// "qps-plocm" falls to "en". Whatever matches nothing, the empty name included, gives English and
// not an absent code.
TEST(UiLanguage, SystemLocaleNamesGiveTheInterfaceLanguage) {
    struct Case {
        std::string why;
        std::string name;
        std::string_view code;
    } cases[] = {
        {"Linux, Slovenian with a code set", "sl_SI.UTF-8", "sl"},
        {"Linux, Slovenian without territory", "sl", "sl"},
        {"Linux, Serbian, Cyrillic by default", "sr_RS", "sr"},
        {"Linux, Serbian in Latin script", "sr_RS@latin", "sr"},
        {"Linux, Serbian with code set and modifier", "sr_RS.UTF-8@latin", "sr"},
        {"Linux, Serbian of Montenegro", "sr_ME.UTF-8", "sr"},
        {"Linux, the pseudo-locale", "qps_PLOC", "qps"},
        {"Linux, the pseudo-locale with a code set", "qps_PLOC.UTF-8", "qps"},
        {"Linux, letters in another case", "SL_si.utf8", "sl"},
        {"Windows, Slovenian", "sl-SI", "sl"},
        {"Windows, Serbian in Latin script", "sr-Latn-RS", "sr"},
        {"Windows, Serbian in Cyrillic script", "sr-Cyrl-RS", "sr"},
        {"Windows, Serbian of Bosnia", "sr-Latn-BA", "sr"},
        {"Windows, the pseudo-locale", "qps-ploc", "qps"},
        {"Windows, the mirrored pseudo-locale is another one", "qps-plocm", "en"},
        {"the C locale", "C", "en"},
        {"the C locale with UTF-8", "C.UTF-8", "en"},
        {"POSIX", "POSIX", "en"},
        {"nothing set", "", "en"},
        {"English", "en_US.UTF-8", "en"},
        {"German", "de-DE", "en"},
        {"Croatian is not Serbian", "hr_HR.UTF-8", "en"},
        {"Slovak is not Slovenian", "sk_SK", "en"},
        {"a word that starts like a code", "slovenian", "en"},
        {"a code set alone", ".UTF-8", "en"},
    };
    for (const Case& c : cases) EXPECT_EQ(from_locale_name(c.name), c.code) << c.why << ": " << c.name;
}

// White space around the code is dropped, then the rest must equal a stored language exactly. This
// is stricter than the locale names: "SL" and "sl_SI" name a language there and nothing here.
// Nothing is also not the same as English, since the caller must still be able to turn to the
// system locale.
TEST(UiLanguage, PlainCopyTextNamesAStoredLanguageOrNothing) {
    struct Case {
        std::string why;
        // Held as std::string so that a case can give its length. Built from the bare literal, the
        // text with a NUL byte would stop at two characters and repeat the plain "sl" case.
        std::string text;
        Code code;
    } cases[] = {
        {"as the program writes it", "sl", "sl"},
        {"Serbian", "sr", "sr"},
        {"English", "en", "en"},
        {"with a line break, as an editor saves it", "sr\n", "sr"},
        {"with white space around", " \ten\r\n", "en"},
        {"empty", "", std::nullopt},
        {"white space only", " \n", std::nullopt},
        {"a language the page does not offer", "de", std::nullopt},
        {"the pseudo-locale is never a stored choice", "qps", std::nullopt},
        {"another case", "SL", std::nullopt},
        {"JSON text instead of a code", "\"sl\"", std::nullopt},
        {"two codes", "sl sr", std::nullopt},
        {"a code with a NUL byte after it", std::string("sl\0", 3), std::nullopt},
        {"a locale name", "sl_SI", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(from_copy_text(c.text)), shown(c.code)) << c.why;
}

// The text must parse as one JSON value, that value must be a string, and the string must be a
// stored language as it stands. White space outside the quotes belongs to JSON and is accepted;
// inside the quotes it is part of the string, so "\" sl\"" names nothing.
TEST(UiLanguage, StoredSettingNamesALanguageOnlyAsAJsonStringOfAStoredOne) {
    struct Case {
        std::string why;
        std::string text;
        Code code;
    } cases[] = {
        {"as the page stores it", "\"sl\"", "sl"},
        {"Serbian", "\"sr\"", "sr"},
        {"English", "\"en\"", "en"},
        {"white space around the JSON", " \"sr\" ", "sr"},
        {"a language the page does not offer", "\"de\"", std::nullopt},
        {"the pseudo-locale", "\"qps\"", std::nullopt},
        {"not JSON", "sl", std::nullopt},
        {"a list", "[\"sl\"]", std::nullopt},
        {"an object", "{\"code\":\"sl\"}", std::nullopt},
        {"null", "null", std::nullopt},
        {"a string with white space inside", "\" sl\"", std::nullopt},
        {"two values", "\"sl\" \"sr\"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(from_setting_text(c.text)), shown(c.code)) << c.why;
    // This overload takes a value that is already parsed: json("sr") is a JSON string holding sr,
    // not text to parse. A value of another type, such as the number 7, must give nothing and not
    // throw.
    EXPECT_EQ(shown(from_setting_value(nlohmann::json("sr"))), "sr");
    EXPECT_EQ(shown(from_setting_value(nlohmann::json(7))), "<nothing>");
}

TEST(UiLanguage, ThePlainCopyWinsOverTheSystemLocale) {
    struct Case {
        std::string why;
        Code copy;
        std::string system_locale;
        std::string_view code;
        // Tells an English that was chosen from an English that is the last resort: a copy of "en"
        // gives true, the locale "C" gives the same code with false.
        bool from_copy;
    } cases[] = {
        {"a copy and another system language", "sr", "sl_SI.UTF-8", "sr", true},
        {"a copy of English on a Slovenian system", "en", "sl_SI.UTF-8", "en", true},
        {"a copy on the pseudo-locale", "sl", "qps-ploc", "sl", true},
        {"no copy, Slovenian system", std::nullopt, "sl_SI.UTF-8", "sl", false},
        {"no copy, Serbian system", std::nullopt, "sr-Latn-RS", "sr", false},
        {"no copy, the pseudo-locale", std::nullopt, "qps-ploc", "qps", false},
        {"no copy, C locale", std::nullopt, "C", "en", false},
        {"no copy, nothing set", std::nullopt, "", "en", false},
    };
    for (const Case& c : cases) {
        const Choice choice = initial_language(c.copy, c.system_locale);
        EXPECT_EQ(choice.code, c.code) << c.why;
        EXPECT_EQ(choice.from_copy, c.from_copy) << c.why;
    }
}

// The file's size is limited before its text is looked at. "sl" with 62 spaces is 64 bytes and is
// trimmed to "sl"; with 63 spaces it is 65 bytes and is ignored, though trimming alone would have
// accepted it.
TEST(UiLanguage, PlainCopyFilesAreReadAsWrittenAndAnythingElseIsIgnored) {
    struct Case {
        std::string why;
        std::optional<std::string> content;  // nothing: no file
        Code code;
    } cases[] = {
        {"no file", std::nullopt, std::nullopt},
        {"a code", "sr", "sr"},
        {"a code and a line break", "sl\n", "sl"},
        {"a code the page does not offer", "de", std::nullopt},
        {"empty", "", std::nullopt},
        {"a code padded past what a copy can be", "sl" + std::string(63, ' '), std::nullopt},
        {"a code padded to just what a copy can be", "sl" + std::string(62, ' '), "sl"},
        {"bytes that are no text", std::string("\xff\xfe\x00s\x00l", 6), std::nullopt},
    };
    for (const Case& c : cases) {
        // Each case gets its own folder, so a file written for one case cannot be read by the
        // next.
        test::TempDir tmp;
        if (c.content) test::write_file(tmp / std::string(copy_file_name), *c.content);
        EXPECT_EQ(shown(read_copy(tmp.path())), shown(c.code)) << c.why;
    }
    test::TempDir tmp;
    // On Linux a folder can be opened for reading and fail only at the first read, so a successful
    // open is not enough to take the content as a copy.
    std::filesystem::create_directory(tmp / std::string(copy_file_name));
    EXPECT_EQ(shown(read_copy(tmp.path())), "<nothing>") << "a folder in the copy's place";
}

TEST(UiLanguage, WritingTheCopyReplacesItWholeAndLeavesNothingElse) {
    test::TempDir tmp;
    // The old content is one byte longer than the new. Writing "sr" over it without shortening the
    // file would leave "sr\n", which read_copy would still accept, so the raw bytes are compared
    // as well.
    test::write_file(tmp / "language", "sl\n");
    ASSERT_TRUE(write_copy(tmp.path(), "sr"));
    EXPECT_EQ(test::read_file(tmp / "language"), "sr");
    EXPECT_EQ(shown(read_copy(tmp.path())), "sr");
    // One entry shows two things: a temporary file, if one was used, is gone, and the copy was
    // written under the name "language" and not beside it.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(tmp.path())) ++files;
    EXPECT_EQ(files, 1u) << "no partial file is left beside the copy";
}

TEST(UiLanguage, AFailedWriteSaysWhereAndLeavesTheOldCopy) {
    test::TempDir tmp;
    // write_copy does not create the folder it is given, so callers must make sure that it exists.
    // The message has to name the path, as that is what a log reader can act on.
    auto missing = write_copy(tmp / "no-such-folder", "sl");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("no-such-folder"), std::string::npos) << missing.error();

    // A folder that is not empty cannot be replaced by a file.
    std::filesystem::create_directories(tmp / "language" / "inside");
    auto blocked = write_copy(tmp.path(), "sl");
    ASSERT_FALSE(blocked);
    EXPECT_NE(blocked.error().find("language"), std::string::npos) << blocked.error();
    // The failed write must not have cleared the target away first: what stood in its place is
    // still there, down to the inner folder.
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "language" / "inside"));
}

// ---------------------------------------------------------------- the catalogue

nlohmann::json locale_file(std::string_view language) {
    std::ifstream in(std::string(QUORVEL_LOCALES_DIR) + "/" + std::string(language) + ".json", std::ios::binary);
    // With exceptions turned off, a file that is absent or broken gives a discarded value, for
    // which is_object() is false. The tests can then fail with the language's name.
    return nlohmann::json::parse(in, nullptr, false);
}

TEST(UiCatalogue, TheBuiltInCatalogueHoldsEveryTextOfTheLocaleFiles) {
    for (std::string_view language : stored_languages) {
        const nlohmann::json file = locale_file(language);
        ASSERT_TRUE(file.is_object()) << language;
        ASSERT_FALSE(file.empty()) << language;
        for (const auto& [key, value] : file.items()) {
            // The catalogue serves texts alone, so a member of another type has no counterpart to
            // compare with.
            if (!value.is_string()) continue;
            // A key absent from the built-in catalogue would come back as the English text or as
            // the key itself, so a lost translation shows up here as a difference.
            EXPECT_EQ(Catalogue::embedded().text(language, key), value.get<std::string>()) << language << " " << key;
        }
    }
}

TEST(UiCatalogue, TheTrayIsSlovenianInSlovenian) {
    const nlohmann::json slovenian = locale_file("sl");
    const nlohmann::json english = locale_file("en");
    const TrayTexts tray = tray_texts("sl");
    // The menu is compared as a whole, so ids, order and the entry with empty id and text count
    // too. A key absent from the locale file turns into "<missing>", which keeps the catalogue's
    // own fallback from passing as a match.
    const std::vector<TrayMenuItem> menu{{"open", slovenian.value("tray.open", "<missing>")},
                                         {"check", slovenian.value("tray.check", "<missing>")},
                                         {"", ""},
                                         {"quit", slovenian.value("tray.quit", "<missing>")}};
    EXPECT_EQ(tray.menu, menu);
    EXPECT_EQ(tray.tooltip, "Quorvel\n" + slovenian.value("tray.tip.checking", "<missing>"));
    // Not the English texts under another name.
    EXPECT_NE(tray.menu[0].text, english.value("tray.open", ""));
    // Index 3, because the empty entry takes index 2.
    EXPECT_NE(tray.menu[3].text, english.value("tray.quit", ""));
    EXPECT_NE(tray.tooltip, tray_texts("en").tooltip);
}

TEST(UiCatalogue, MissingTextsFallBackToEnglishAndThePseudoLocaleIsMadeFromIt) {
    // A lookup tries the language itself, then English, then returns the key. "sl" lacks
    // "only.english" and gets the English text; "count" is a number in English and is skipped, so
    // English shows "count" while "sl" shows its own "pet". Text that is no JSON leaves "sr"
    // without entries and does not spoil the others. For "qps" the English text is transformed,
    // but a key that English lacks comes back plain, without brackets.
    const Catalogue catalogue = Catalogue::from_json({
        {"en", R"({"menu.open": "Open", "only.english": "Only English", "count": 5, "hello": "Hi {name}!"})"},
        {"sl", R"({"menu.open": "Odpri", "count": "pet"})"},
        {"sr", "not JSON at all"},
    });
    struct Case {
        std::string why;
        std::string language;
        std::string key;
        std::string text;
    } cases[] = {
        {"a language's own text", "sl", "menu.open", "Odpri"},
        {"a key the language lacks", "sl", "only.english", "Only English"},
        {"a language whose file is no JSON object", "sr", "menu.open", "Open"},
        {"a language the catalogue lacks", "de", "menu.open", "Open"},
        {"English itself", "en", "menu.open", "Open"},
        {"a key nobody has shows itself", "sl", "no.such.key", "no.such.key"},
        {"a member that is not a text is skipped", "en", "count", "count"},
        {"a text where English has none", "sl", "count", "pet"},
        {"the pseudo-locale", "qps", "menu.open", "[\xC3\x96\xC3\xBE\xC3\xA9\xC3\xB1]"},
        {"the pseudo-locale keeps placeholders", "qps", "hello", "[\xC4\xA4\xC3\xAE {name}!]"},
        {"the pseudo-locale of a key English lacks", "qps", "no.such.key", "no.such.key"},
    };
    for (const Case& c : cases) EXPECT_EQ(catalogue.text(c.language, c.key), c.text) << c.why;
}

// A brace pair is copied unchanged when it holds one or more letters, digits or underscores and
// nothing else. In "{a b}" the space breaks that rule, so the letters are accented and the result
// is "{á ƀ}"; "{}" and "{-}" look the same either way, having no letters. The brackets are added
// even to an empty text.
TEST(UiCatalogue, PseudoTextBracketsAndAccentsEveryAsciiLetter) {
    struct Case {
        std::string why;
        std::string english;
        std::string pseudo;
    } cases[] = {
        {"a word", "Open", "[Öþéñ]"},
        {"upper and lower case", "Quit", "[Ǫûîţ]"},
        {"every letter", "AZaz", "[ÅŽáž]"},
        {"digits and punctuation stay", "Disk: 5 GB free.", "[Ðîšķ: 5 ĜƁ ƒŕéé.]"},
        {"a placeholder stays", "Hello, {name}!", "[Ĥéļļö, {name}!]"},
        {"placeholders of letters, digits and underscores", "{a_1}{B2}", "[{a_1}{B2}]"},
        {"an unclosed brace is text", "a { b", "[á { ƀ]"},
        {"braces around other characters are text", "{a b} {} {-}", "[{á ƀ} {} {-}]"},
        {"letters outside ASCII stay", "Bäckerei", "[Ɓäçķéŕéî]"},
        {"nothing", "", "[]"},
    };
    for (const Case& c : cases) EXPECT_EQ(pseudo_text(c.english), c.pseudo) << c.why;
}

}  // namespace
}  // namespace quorvel::ui_language

// ---------------------------------------------------------------- the system and the app layer

namespace quorvel {
namespace {

// Sets or removes the locale variables for one case and puts them back afterwards.
class LocaleEnvironment {
public:
    // Records the variables without changing them, so a test has to set or remove each one it
    // depends on. The values are copied because a pointer from getenv may not survive a later
    // setenv.
    LocaleEnvironment() {
        for (const char* name : names)
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
    }
    // All names are removed before the saved ones return. A variable that was unset at the start
    // has no entry in saved_, so without this step a value set by the test would stay for later
    // tests.
    ~LocaleEnvironment() {
        for (const char* name : names) ::unsetenv(name);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    // No value removes the variable, while an empty string sets it to empty; the lookup test needs
    // both states. The final 1 makes setenv replace an existing value.
    void set(const char* name, const std::optional<std::string>& value) {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    // A variable passed to set() must be listed here, or its earlier value is not restored.
    static constexpr const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

// An empty value is passed over like an unset one: with LC_ALL="" and LC_MESSAGES="sr_RS" the
// answer is "sr_RS". "C" is not empty, so in LC_ALL it hides both others. The name comes back as
// it was set, modifier included; turning it into a language is left to from_locale_name.
TEST(SystemLanguage, LinuxTakesTheFirstNonEmptyOfLcAllLcMessagesAndLang) {
    using Value = std::optional<std::string>;
    struct Case {
        std::string why;
        Value lc_all, lc_messages, lang;
        std::string name;
    } cases[] = {
        {"LANG alone", std::nullopt, std::nullopt, "sl_SI.UTF-8", "sl_SI.UTF-8"},
        {"LC_MESSAGES over LANG", std::nullopt, "sr_RS@latin", "sl_SI.UTF-8", "sr_RS@latin"},
        {"LC_ALL over both", "C", "sr_RS", "sl_SI.UTF-8", "C"},
        {"an empty LC_ALL counts as unset", "", "sr_RS", "sl_SI.UTF-8", "sr_RS"},
        {"empty LC_ALL and LC_MESSAGES", "", "", "POSIX", "POSIX"},
        {"nothing set", std::nullopt, std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        // Made inside the loop, so the variables are restored after each case. All three are then
        // set or removed, which keeps the machine's own locale out of the result.
        LocaleEnvironment env;
        env.set("LC_ALL", c.lc_all);
        env.set("LC_MESSAGES", c.lc_messages);
        env.set("LANG", c.lang);
        EXPECT_EQ(platform::system_locale_name(), c.name) << c.why;
    }
}

// A copy that names no offered language counts as no copy: with "xx" in the file, LANG=sr_RS
// decides and from_copy is false.
TEST(StartLanguage, ThePlainCopyInTheLocalDataFolderElseTheSystemLocale) {
    struct Case {
        std::string why;
        std::optional<std::string> copy;
        std::string lang;
        std::string_view code;
        bool from_copy;
    } cases[] = {
        {"a copy of Serbian whatever LANG says", "sr", "sl_SI.UTF-8", "sr", true},
        {"no copy: LANG", std::nullopt, "sl_SI.UTF-8", "sl", false},
        {"a copy naming nothing the page offers: LANG", "xx", "sr_RS", "sr", false},
        {"no copy, LANG=C", std::nullopt, "C", "en", false},
    };
    for (const Case& c : cases) {
        test::TempDir tmp;
        test::RecordingApp app{tmp.path()};
        if (c.copy) {
            std::filesystem::create_directories(*app.app_local_data_dir());
            test::write_file(*app.app_local_data_dir() / "language", *c.copy);
        }
        LocaleEnvironment env;
        // Both outrank LANG, so a value left over from the machine running the tests would hide
        // the one from the case.
        env.set("LC_ALL", std::nullopt);
        env.set("LC_MESSAGES", std::nullopt);
        env.set("LANG", c.lang);
        const StartLanguage start = start_language(app);
        EXPECT_EQ(start.choice.code, c.code) << c.why;
        EXPECT_EQ(start.choice.from_copy, c.from_copy) << c.why;
        // The locale name is reported even when the copy decides: in the first case the code is
        // "sr" and the name is still "sl_SI.UTF-8".
        EXPECT_EQ(start.system_locale, c.lang) << c.why;
    }
}

TEST(StartLanguage, AFolderThatCannotBeFoundLeavesTheSystemLocale) {
    test::TempDir tmp;
    test::RecordingApp app{tmp.path()};
    app.dir_error = "no folder";
    LocaleEnvironment env;
    // LC_ALL comes first in the lookup, so the other two variables can keep whatever they hold.
    env.set("LC_ALL", "sr_RS.UTF-8");
    const StartLanguage start = start_language(app);
    EXPECT_EQ(start.choice.code, "sr");
    EXPECT_FALSE(start.choice.from_copy);
}

TEST(FollowStoredLanguage, OnlyAStoredLanguageUnderTheLanguageKeyMovesTheCopyAndTheTray) {
    using Code = std::optional<std::string_view>;
    struct Case {
        std::string why;
        std::string key;
        Code code;
        // Without a value here, neither the file nor the tray may change. That covers the right
        // key with no language as well as a valid language under another key.
        std::optional<std::string> copy_after;  // the copy started as "en"
    } cases[] = {
        {"Serbian chosen", "ui.language", "sr", "sr"},
        {"Slovenian chosen", "ui.language", "sl", "sl"},
        {"no stored language in the value", "ui.language", std::nullopt, std::nullopt},
        {"another setting", "app.auto_start", "sl", std::nullopt},
    };
    for (const Case& c : cases) {
        test::TempDir tmp;
        test::RecordingApp app{tmp.path()};
        std::filesystem::create_directories(*app.app_local_data_dir());
        test::write_file(*app.app_local_data_dir() / "language", "en");
        tray_status::start(app, "en");
        // Counted after the start, which may send updates of its own, so the checks below see just
        // what follow_stored_language adds.
        const std::size_t before = app.tray_updates().size();
        follow_stored_language(app, c.key, c.code);
        EXPECT_EQ(test::read_file(*app.app_local_data_dir() / "language"), c.copy_after.value_or("en")) << c.why;
        const auto updates = app.tray_updates();
        if (!c.copy_after) {
            EXPECT_EQ(updates.size(), before) << c.why;
            continue;
        }
        // One choice gives exactly one tray update, no more. The check also has to hold before
        // back() is read as the result of this choice.
        ASSERT_EQ(updates.size(), before + 1) << c.why;
        EXPECT_EQ(updates.back(), tray_texts(*c.code)) << c.why;
    }
}

TEST(FollowStoredLanguage, ACopyThatCannotBeWrittenIsAWarningAndTheTrayStillFollows) {
    test::TempDir tmp;
    test::RecordingApp app{tmp.path()};
    // A folder with something in it stands where the copy belongs, which makes write_copy fail.
    std::filesystem::create_directories(*app.app_local_data_dir() / "language" / "inside");
    tray_status::start(app, "en");
    test::LogCapture log;
    follow_stored_language(app, "ui.language", "sl");
    const auto warnings = log.matching("[WARN] Language: sl");
    // Stops the test when the count is wrong, as the next line reads the first element.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("the plain copy could not be written: "), std::string::npos) << warnings[0];
    // The tray began in English, so a last update in Slovenian shows that the failed write did not
    // cut the change short.
    EXPECT_EQ(app.tray_updates().back(), tray_texts("sl"));
}

}  // namespace
}  // namespace quorvel
