/*
 * Tests how PlatformOSX derives locale and language values from the environment inside a temporary
 * home. The first test covers the locale identifier, region and Japanese-region flag taken from
 * LC_ALL, LC_MESSAGES and LANG. The later tests cover the rewriting of Chinese script variants and
 * the preferred languages and chosen code taken from LANGUAGE and LANG. SetUp clears the four
 * variables, and each case sets or unsets every variable it depends on, so neither the host nor an
 * earlier case leaks in.
 */
#include "tandem/Language.h"
#include "PlatformTestSupport.h"
#include "tandem/PlatformOSX.h"

using namespace platformtest;

namespace {

class LanguageTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"})
            setVariable(name, nullptr);
        m_platform = std::make_unique<PlatformOSX>();
    }
    void TearDown() override {
        m_platform.reset();
        TempHomeTest::TearDown();
    }
    std::unique_ptr<PlatformOSX> m_platform;
};

struct LocaleCase {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* identifier;
    const char* region;
    bool japanese;
};

TEST_F(LanguageTest, LocaleIdentifierRegionAndJapaneseRegion) {
    // LC_ALL wins over LC_MESSAGES, which wins over LANG, and an empty LC_ALL is skipped. The
    // codeset and "@euro" are dropped and "_" becomes "-". C, POSIX or unset gives "en", and a
    // missing region gives "US". The lowercase region "jp" still counts as Japanese.
    const LocaleCase cases[] = {
        {nullptr, nullptr, "ja_JP.UTF-8", "ja-JP", "JP", true},
        {nullptr, nullptr, "en_US.UTF-8", "en-US", "US", false},
        {nullptr, nullptr, "en", "en", "US", false},
        {nullptr, nullptr, "C.UTF-8", "en", "US", false},
        {nullptr, nullptr, "POSIX", "en", "US", false},
        {nullptr, nullptr, nullptr, "en", "US", false},
        {nullptr, nullptr, "de_CH.UTF-8@euro", "de-CH", "CH", false},
        {nullptr, nullptr, "en_jp", "en-jp", "jp", true},
        {nullptr, nullptr, "en_", "en-", "US", false},
        {nullptr, "fr_CA.UTF-8", "de_DE.UTF-8", "fr-CA", "CA", false},
        {"ja_JP", "fr_CA", "de_DE", "ja-JP", "JP", true},
        {"", "fr_BE", "de_DE", "fr-BE", "BE", false},
    };
    for (const LocaleCase& c : cases) {
        for (auto [name, value] :
             {std::pair{"LC_ALL", c.lcAll}, {"LC_MESSAGES", c.lcMessages}, {"LANG", c.lang}}) {
            if (value)
                ::setenv(name, value, 1);
            else
                ::unsetenv(name);
        }
        SCOPED_TRACE(std::string("LANG=") + (c.lang ? c.lang : "(unset)"));
        EXPECT_EQ(m_platform->localeIdentifier(), c.identifier);
        EXPECT_EQ(m_platform->regionCode(), c.region);
        EXPECT_EQ(m_platform->isJapaneseRegion(), c.japanese);
    }
}

TEST_F(LanguageTest, ChineseVariantsAreRewritten) {
    // Hant-HK becomes zh-TW and any Hans variant becomes zh, whatever the case. Plain zh-HK is
    // unchanged, and languageCode lowercases the first entry.
    EXPECT_EQ(
        tandem::rewriteChineseVariants({"zh-Hant-HK", "zh-Hans-CN", "ZH-HANS", "zh-HK", "de"}),
        (std::vector<std::string>{"zh-TW", "zh", "zh", "zh-HK", "de"}));
    setVariable("LANGUAGE", "zh_Hant_HK:zh_Hans_CN");
    EXPECT_EQ(m_platform->preferredLanguages(), (std::vector<std::string>{"zh-TW", "zh"}));
    EXPECT_EQ(m_platform->languageCode(), "zh-tw");
}

struct LanguageCase {
    const char* language; // LANGUAGE
    const char* lang;     // LANG
    std::vector<std::string> preferred;
    const char* code;
};

TEST_F(LanguageTest, PreferredLanguagesAndTheChosenCode) {
    const LanguageCase cases[] = {
        {"pt_BR:pt", "en_US.UTF-8", {"pt-BR", "pt"}, "pt-br"},
        {"is_IS:de_CH", nullptr, {"is-IS", "de-CH"}, "de"},
        {nullptr, "fr_CA.UTF-8", {"fr-CA"}, "fr-ca"},
        {nullptr, "fr_BE.UTF-8", {"fr-BE"}, "fr"},
        {"", "en_GB.UTF-8", {"en-GB"}, "en-gb"},
        {nullptr, nullptr, {"en"}, "en"},
        {"::", "is_IS", {"is-IS"}, "en"},
    };
    for (const LanguageCase& c : cases) {
        SCOPED_TRACE(c.code);
        if (c.language)
            ::setenv("LANGUAGE", c.language, 1);
        else
            ::unsetenv("LANGUAGE");
        if (c.lang)
            ::setenv("LANG", c.lang, 1);
        else
            ::unsetenv("LANG");
        EXPECT_EQ(m_platform->preferredLanguages(), c.preferred);
        EXPECT_EQ(m_platform->languageCode(), c.code);
    }
}

} // namespace
