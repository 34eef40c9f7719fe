// The resource facade: the built-in language table, its look-up, the web addresses from the
// deployment settings and the module handle.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/markup/DuiMarkup.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "resource/ResourceFacade.h"
#include "tests/support/TestFiles.h"
#include "utilitylib/DeploymentSettings.h"

namespace {

// Tests CResourceFacade in three areas. The language table built by Initialize is read back
// through m_pLanguageXml and GetLanguageByContent. GetResourceHandle is compared with the loaded
// shared library. ChangeLanguageUrl fills the facade's address members from a deployment settings
// file. ResourceTableTest initializes one facade per test, and ReadGroups copies its markup tree
// into plain vectors that the table tests index by position. ResourceAddressTest writes a settings
// file into a temporary folder and points DeploymentSettings at it before each facade is built,
// then resets the choice in TearDown.
constexpr wchar_t kPlaceholder[] = L"*#^_^#*";
const std::vector<std::wstring> kElementNames = {L"English", L"France", L"Germany"};
// Column order that every Language group must have. Position n also carries NumId n, so
// contents[0] is English, contents[4] France and contents[5] Germany throughout these tests.
const std::vector<std::wstring> kLanguageOrder = {L"English", L"Austria", L"Belgium", L"Brazil",
                                                  L"France",  L"Germany", L"Russia",  L"Turkey"};

// One Language element, flattened. The three vectors run in parallel: entry n holds the element
// name, NumId and Content of the group's n-th child.
struct Group {
    std::vector<std::wstring> names;
    std::vector<std::wstring> numIds;
    std::vector<std::wstring> contents;
};

// Walks Languages, then each Language, then each text element, in document order, so group indices
// and column indices follow the table. Wrong element names are reported with EXPECT rather than
// ASSERT, so the walk goes on and still returns every group. It dereferences m_pLanguageXml, so
// Initialize must have built the table first.
std::vector<Group> ReadGroups(CResourceFacade& facade) {
    std::vector<Group> groups;
    DuiLib::CMarkupNode root = facade.m_pLanguageXml->GetRoot();
    EXPECT_STREQ(root.GetName(), L"Languages");
    // The loop stops when GetSibling yields an invalid node, so a root with no children gives an
    // empty vector.
    for (DuiLib::CMarkupNode group = root.GetChild(); group.IsValid(); group = group.GetSibling()) {
        EXPECT_STREQ(group.GetName(), L"Language");
        Group read;
        for (DuiLib::CMarkupNode text = group.GetChild(); text.IsValid(); text = text.GetSibling()) {
            read.names.push_back(text.GetName());
            read.numIds.push_back(text.GetAttributeValue(L"NumId"));
            read.contents.push_back(text.GetAttributeValue(L"Content"));
        }
        groups.push_back(read);
    }
    return groups;
}

class ResourceTableTest : public ::testing::Test {
protected:
    // Initialize reports success as 1. Asserting in SetUp keeps the test bodies from running
    // against a table that was never built.
    void SetUp() override { ASSERT_EQ(m_facade.Initialize(), 1); }

    // Built with a null argument, as is every facade in this document.
    CResourceFacade m_facade{nullptr};
};

TEST_F(ResourceTableTest, EveryGroupHoldsTheEightLanguagesInOrder) {
    const std::vector<Group> groups = ReadGroups(m_facade);
    // Exactly 170 groups are expected. GroupsFollowTheWindowsInOrder indexes up to 169 on the
    // strength of this count.
    ASSERT_EQ(groups.size(), 170u);
    for (size_t i = 0; i < groups.size(); ++i) {
        SCOPED_TRACE("group " + std::to_string(i));
        const Group& group = groups[i];
        // Asserted rather than expected, so the positional indexing of contents below stays within
        // the eight entries.
        ASSERT_EQ(group.names, kLanguageOrder);
        for (size_t n = 0; n < group.numIds.size(); ++n) {
            // NumId is the column position written as decimal text: "0" for English up to "7" for
            // Turkey.
            EXPECT_EQ(group.numIds[n], std::to_wstring(n));
        }
        // Austria, Belgium, Brazil, Russia and Turkey hold only the placeholder in every group.
        for (const size_t untranslated : {1, 2, 3, 6, 7}) {
            EXPECT_EQ(group.contents[untranslated], kPlaceholder)
                << winapi::WideToUtf8(group.names[untranslated]);
        }
        // The English, French and German columns must hold real, non-empty text in every group.
        for (const size_t translated : {0, 4, 5}) {
            EXPECT_FALSE(group.contents[translated].empty());
            EXPECT_NE(group.contents[translated], kPlaceholder);
        }
    }
}

TEST_F(ResourceTableTest, FrenchAndGermanAreTranslationsNotCopies) {
    // Words that are written the same way in the other language.
    const std::set<std::wstring> sameInFrench = {L"Tolvane", L"Menu", L"OK", L"Action", L"France"};
    const std::set<std::wstring> sameInGerman = {L"Tolvane", L"OK"};
    for (const Group& group : ReadGroups(m_facade)) {
        const std::wstring& english = group.contents[0];
        // The check is skipped only for English texts listed as spelled the same. For example,
        // "Action" may stay "Action" in French, but must still change in German.
        if (sameInFrench.count(english) == 0) {
            EXPECT_NE(group.contents[4], english) << "French copies " << winapi::WideToUtf8(english);
        }
        if (sameInGerman.count(english) == 0) {
            EXPECT_NE(group.contents[5], english) << "German copies " << winapi::WideToUtf8(english);
        }
        // French and German are compared unless both sets list the text. "Menu" is only in the
        // French set, so its German text must still differ from the French one; "OK" and "Tolvane"
        // skip the check.
        if (sameInFrench.count(english) == 0 || sameInGerman.count(english) == 0) {
            EXPECT_NE(group.contents[4], group.contents[5]) << winapi::WideToUtf8(english);
        }
    }
}

TEST_F(ResourceTableTest, GroupsFollowTheWindowsInOrder) {
    struct Case {
        size_t index;
        std::wstring english;
        std::wstring french;
        std::wstring german;
    };
    // These spot checks tie fixed group indices to known texts, so inserting, dropping or
    // reordering a group shows up as mismatches at these positions.
    const Case cases[] = {
        {0, L"Email or Nickname", L"Email ou pseudo", L"E-Mail oder Spitzname"},
        {1, L"Account can not be empty!", L"Le compte ne peut pas être vide!",
         L"Konto kann nicht leer sein!"},
        {4, L"Password", L"Mot de passe", L"Passwort"},
        {13, L"Log in with:", L"Se connecter avec:", L"Anmelden mit:"},
        {14, L"Register", L"Inscription", L"Registrierung"},
        {19, L"Login", L"Connexion", L"Anmeldung"},
        {35, L"Tolvane", L"Tolvane", L"Tolvane"},
        {45, L"Settings", L"Paramètres", L"Einstellungen"},
        {83, L"Are you sure you want shortcuts to revert to default?",
         L"Voulez-vous vraiment rétablir les raccourcis par défaut?",
         L"Möchten Sie die Tastenkürzel wirklich auf die Standardwerte zurücksetzen?"},
        {89, L"OK", L"OK", L"OK"},
        {132,
         L"You have the newest version of Tolvane client installed. \r\nWould you like to roll back to the "
         L"previous "
         L"version?",
         L"La version la plus récente du client Tolvane est installée. \r\nVoulez-vous revenir à la version "
         L"précédente?",
         L"Die neueste Version des Tolvane-Clients ist installiert. \r\nMöchten Sie zur vorherigen Version "
         L"zurückkehren?"},
        {169, L"Tolvane Client Update", L"Mise à jour du client Tolvane", L"Tolvane-Client-Aktualisierung"},
    };
    const std::vector<Group> groups = ReadGroups(m_facade);
    ASSERT_EQ(groups.size(), 170u);
    for (const Case& c : cases) {
        SCOPED_TRACE("group " + std::to_string(c.index));
        EXPECT_EQ(groups[c.index].contents[0], c.english);
        EXPECT_EQ(groups[c.index].contents[4], c.french);
        EXPECT_EQ(groups[c.index].contents[5], c.german);
    }
}

TEST_F(ResourceTableTest, LooksTextsUpInTheCurrentLanguage) {
    struct Case {
        std::wstring language;
        std::wstring content;
        bool found;
        std::wstring translated;
    };
    // English returns true and echoes the input, even for text absent from the table. Matching on
    // the English text is exact as to case and trailing spaces. An unknown language, or "france"
    // in lower case, finds nothing. Russia returns the placeholder itself as the translation.
    const Case cases[] = {
        {L"English", L"Password", true, L"Password"},
        {L"English", L"not in the table", true, L"not in the table"},
        {L"France", L"Password", true, L"Mot de passe"},
        {L"Germany", L"Password", true, L"Passwort"},
        {L"Russia", L"Password", true, kPlaceholder},
        {L"France", L"password", false, L""},
        {L"France", L"Password ", false, L""},
        {L"France", L"not in the table", false, L""},
        {L"Klingon", L"Password", false, L""},
        {L"france", L"Password", false, L""},
        // The first of two groups with the same English text answers.
        {L"France", L"Update", true, L"Mettre à jour"},
        {L"Germany",
         L"You're using an older version of Internet Explorer.\r\n Please upgrade to IE9 or above and try "
         L"again.",
         true,
         L"Sie verwenden eine ältere Version von Internet Explorer.\r\n Bitte aktualisieren Sie auf IE9 oder "
         L"höher und "
         L"versuchen Sie es erneut."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(winapi::WideToUtf8(c.language + L" / " + c.content));
        // SetLanguageType takes any string, even one naming no column, and GetLanguageType returns
        // it unchanged.
        m_facade.SetLanguageType(c.language);
        EXPECT_EQ(m_facade.GetLanguageType(), c.language);
        // Seeded with a sentinel so the test can confirm that a false result leaves the output
        // argument alone.
        std::wstring translated = L"untouched";
        EXPECT_EQ(m_facade.GetLanguageByContent(c.content, translated), c.found);
        EXPECT_EQ(translated, c.found ? c.translated : L"untouched");
    }
}

// A new facade starts in English. With no table loaded, a French look-up fails rather than
// echoing.
TEST(ResourceFacadeTest, StartsInEnglishAndFindsNothingBeforeInitialize) {
    CResourceFacade facade(nullptr);
    EXPECT_EQ(facade.m_SourceLanguage, L"English");
    EXPECT_EQ(facade.GetLanguageType(), L"English");
    facade.SetLanguageType(L"France");
    std::wstring translated;
    EXPECT_FALSE(facade.GetLanguageByContent(L"Password", translated));
}

// The handle must be the same for every instance and equal to the handle of the already loaded
// resource library.
TEST(ResourceFacadeTest, ModuleHandleIsThisLibraryAndStable) {
    CResourceFacade first(nullptr);
    CResourceFacade second(nullptr);
    const HINSTANCE handle = first.GetResourceHandle();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(first.GetResourceHandle(), handle);
    EXPECT_EQ(second.GetResourceHandle(), handle);

    // RTLD_NOLOAD only returns a handle if the library is already mapped, so a null here means
    // this process is not using libZorvResource.so. The dlclose balances the reference taken by
    // this dlopen.
    void* library = dlopen("libZorvResource.so", RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(handle), library);
    dlclose(library);
}

class ResourceAddressTest : public ::testing::Test {
protected:
    // Writes a Deployment section whose login, log and corporate addresses are derived from the
    // site. Of these keys, only SiteUrl and PurchaseUrl feed the expected values in AddressesOf.
    void UseSettings(const std::string& site, const std::string& purchase) {
        const std::string path = m_folder.Path() + "/Deployment.ini";
        testsupport::WriteBytes(path, "[Deployment]\nSiteUrl=" + site + "\nPurchaseUrl=" + purchase +
                                          "\nLoginSiteUrl=" + site + "/login-site\nLogSiteUrl=" + site +
                                          "/log-site\nCorporateUrl=" + site +
                                          "/corporate/\n"
                                          "SigningKey=0123456789abcdef0123456789abcdef\n"
                                          "ManifestKey=00112233445566778899aabbccddeeff\n"
                                          "BridgeIv=ffeeddccbbaa99887766554433221100\n");
        // Facades constructed after this call read this file when ChangeLanguageUrl runs.
        DeploymentSettings::UseFile(winapi::FromNativePath(path));
    }
    // Undoes the file selection after each test so later tests do not read this folder's settings.
    void TearDown() override { DeploymentSettings::UseFile(L""); }

    struct Expected {
        // A pointer to member lets one table name and check each address field on any facade
        // instance.
        std::wstring CResourceFacade::*member;
        const char* name;
        std::wstring value;
    };

    // Expected contents of all 19 address fields. The site root is given without a trailing slash,
    // alongside its percent-encoded form and the purchase root. Redirects embed the raw site for
    // orders and the encoded site for support and sign-in.
    static std::vector<Expected> AddressesOf(const std::wstring& site, const std::wstring& encodedSite,
                                             const std::wstring& purchase) {
        return {
            {&CResourceFacade::m_ClientHomeUrl, "m_ClientHomeUrl", site + L"/?ct=client"},
            {&CResourceFacade::m_GamesUrl, "m_GamesUrl", site + L"/games/"},
            {&CResourceFacade::m_ExeGamesUrl, "m_ExeGamesUrl", site + L"/exe/"},
            {&CResourceFacade::m_FavoriteUrl, "m_FavoriteUrl", site + L"/user/?ac=favorite"},
            {&CResourceFacade::m_SiteRootUrl, "m_SiteRootUrl", site},
            {&CResourceFacade::m_UserCenterUrl, "m_UserCenterUrl", site + L"/user/"},
            {&CResourceFacade::m_MessageUrl, "m_MessageUrl", site + L"/message/"},
            {&CResourceFacade::m_PurchaseRedirect, "m_PurchaseRedirect", L"&to_url=" + purchase + L"/"},
            {&CResourceFacade::m_PurchaseUrl, "m_PurchaseUrl", purchase + L"/"},
            {&CResourceFacade::m_SupportRedirect, "m_SupportRedirect",
             L"&to_url=" + encodedSite + L"%2Fsupport%2F%3Fac%3Dlists%26type%3D2"},
            {&CResourceFacade::m_SignRedirect, "m_SignRedirect",
             L"&to_url=" + encodedSite + L"%2Fuser%2F%3Faction%3Dsign"},
            {&CResourceFacade::m_RegisterUrl, "m_RegisterUrl",
             site + L"/user/?ac=userPopups&type=reg&micro=1"},
            {&CResourceFacade::m_PasswordResetUrl, "m_PasswordResetUrl", site + L"/pwd/"},
            {&CResourceFacade::m_OrderRedirect, "m_OrderRedirect", L"&to_url=" + site + L"/user/?ac=order"},
            {&CResourceFacade::m_OrderUrl, "m_OrderUrl", site + L"/user/?ac=order"},
            {&CResourceFacade::m_QmvUrl, "m_QmvUrl", site + L"/qmv/"},
            {&CResourceFacade::m_BuyCoinUrl, "m_BuyCoinUrl", purchase + L"/coin/?ac=buyCoin"},
            {&CResourceFacade::m_PointUrl, "m_PointUrl", site + L"/point/"},
            {&CResourceFacade::m_UserPacksUrl, "m_UserPacksUrl", site + L"/user/?ac=userPacks&index=3"},
        };
    }

    // Temporary folder holding the settings files written by UseSettings.
    testsupport::TempFolder m_folder{"/tmp/vesk-resource"};
};

TEST_F(ResourceAddressTest, AddressesComeFromTheDeploymentSettings) {
    struct Case {
        std::string site;
        std::string purchase;
        std::wstring siteRoot;
        std::wstring encodedSite;
        std::wstring purchaseRoot;
    };
    const Case cases[] = {
        {"https://www.example.test", "https://pay.example.test", L"https://www.example.test",
         L"https%3A%2F%2Fwww.example.test", L"https://pay.example.test"},
        // A trailing "/" in the settings does not double the separator; only : / ? = & are encoded.
        {"http://127.0.0.1:47615/", "http://127.0.0.1:47615/pay/", L"http://127.0.0.1:47615",
         L"http%3A%2F%2F127.0.0.1%3A47615", L"http://127.0.0.1:47615/pay"},
        {"https://site.example.test/a?b=c&d_e%20", "https://pay.example.test",
         L"https://site.example.test/a?b=c&d_e%20", L"https%3A%2F%2Fsite.example.test%2Fa%3Fb%3Dc%26d_e%20",
         L"https://pay.example.test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.site);
        UseSettings(c.site, c.purchase);
        CResourceFacade facade(nullptr);
        // A true result means the settings were read and the addresses filled.
        ASSERT_TRUE(facade.ChangeLanguageUrl());
        const std::vector<Expected> expected = AddressesOf(c.siteRoot, c.encodedSite, c.purchaseRoot);
        // Guards that the table above still covers all 19 address fields.
        ASSERT_EQ(expected.size(), 19u);
        for (const Expected& e : expected) {
            EXPECT_EQ(facade.*e.member, e.value) << e.name;
        }
    }
}

// The fields are empty before the first ChangeLanguageUrl call. After two calls, each field is
// still the same string object, so pointers taken earlier stay valid. Each holds exactly the
// expected value, which shows that a second call neither appends nor moves anything.
TEST_F(ResourceAddressTest, ReadersKeepTheSameObjectsAcrossCalls) {
    UseSettings("https://www.example.test", "https://pay.example.test");
    CResourceFacade facade(nullptr);
    const std::vector<Expected> expected = AddressesOf(
        L"https://www.example.test", L"https%3A%2F%2Fwww.example.test", L"https://pay.example.test");
    std::vector<const std::wstring*> held;
    for (const Expected& e : expected) {
        held.push_back(&(facade.*e.member));
        EXPECT_TRUE(held.back()->empty()) << e.name;
    }
    ASSERT_TRUE(facade.ChangeLanguageUrl());
    ASSERT_TRUE(facade.ChangeLanguageUrl());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(&(facade.*expected[i].member), held[i]) << expected[i].name;
        EXPECT_EQ(*held[i], expected[i].value) << expected[i].name;
    }
}

TEST_F(ResourceAddressTest, WithoutSettingsTheAddressesStayEmpty) {
    // With no readable settings, ChangeLanguageUrl returns false and leaves every address empty.
    // AddressesOf is called here only for its member list; its values are unused.
    DeploymentSettings::UseFile(winapi::FromNativePath(m_folder.Path() + "/missing.ini"));
    CResourceFacade facade(nullptr);
    EXPECT_FALSE(facade.ChangeLanguageUrl());
    for (const Expected& e : AddressesOf(L"", L"", L"")) {
        EXPECT_TRUE((facade.*e.member).empty()) << e.name;
    }
}

}  // namespace
