#pragma once
// Module 7 of the client's module tree: the resource library. It holds the table of interface texts
// in several languages (Languages.xml, built into the library) and hands out the fixed web
// addresses of the platform's site and purchase site that the windows open.
//
// The facade is created and initialised by the client program on the UI thread before the first
// window and destroyed at exit, after the modules that read it. Every member function runs on the
// calling thread and does not block (Initialize parses the built-in table in memory). Other modules
// read the public members directly; nothing here is locked, so they are read on the UI thread.

#include <memory>
#include <string>

#include "platform/winapi/WinTypes.h"
#include "resource/ResourceExport.h"

class CFacadeBase;
namespace DuiLib {
class CMarkup;
class CMarkupNode;
}  // namespace DuiLib

class ZORV_RESOURCE_API CResourceFacade {
public:
    // Keeps the root (not owned; may be null), creates the empty table document, sets both language
    // members to "English" and leaves every address empty until ChangeLanguageUrl.
    explicit CResourceFacade(CFacadeBase* parent);
    ~CResourceFacade();
    // The readers keep pointers to the members below: the facade is never copied or moved.
    CResourceFacade(const CResourceFacade&) = delete;
    CResourceFacade& operator=(const CResourceFacade&) = delete;

    // Loads the built-in language table into the document. 1 on success, 0 when the table is
    // missing or does not parse (the client then stops its start-up).
    int Initialize();
    // Nothing to release.
    void Release();
    // The handle of this library, stable for the life of the process and never null. The client
    // hands it to the window toolkit as its resource module.
    HINSTANCE GetResourceHandle();
    // Assigns the 19 addresses below from the deployment settings (site and purchase site), the
    // same values whatever the language; every reader calls it right before reading an address.
    // The member objects stay the same, only their contents change. Without deployment settings
    // the addresses stay as they were (empty before the first successful call) and false is
    // returned; true otherwise.
    bool ChangeLanguageUrl();

    // A copy of m_CurrentLanguage.
    std::wstring GetLanguageType();
    void SetLanguageType(std::wstring language);
    // The text `content` of the source language in the current language: unchanged when the two
    // languages are the same; else the "Content" of the current language's element in the first
    // group whose source-language element has exactly that content. False when there is no such
    // group or element (or no table). An untranslated text comes back as "*#^_^#*".
    bool GetLanguageByContent(std::wstring content, std::wstring& translated);

    CFacadeBase* m_pParent;
    // The language table ("Languages" root, one "Language" group per text); owned.
    std::unique_ptr<DuiLib::CMarkup> m_pLanguageXml;
    // The language the program's own texts are written in, used to find a group: "English".
    std::wstring m_SourceLanguage;
    // The language texts are looked up in: "English" until SetLanguageType.
    std::wstring m_CurrentLanguage;

    // The fixed web addresses (site and purchase site without a trailing "/"). The redirect members
    // are suffixes a reader appends to a login address so that the site forwards there after login.
    std::wstring m_ClientHomeUrl;     // site + "/?ct=client"
    std::wstring m_GamesUrl;          // site + "/games/"
    std::wstring m_ExeGamesUrl;       // site + "/exe/"
    std::wstring m_FavoriteUrl;       // site + "/user/?ac=favorite"
    std::wstring m_SiteRootUrl;       // site
    std::wstring m_UserCenterUrl;     // site + "/user/"
    std::wstring m_MessageUrl;        // site + "/message/"
    std::wstring m_PurchaseRedirect;  // "&to_url=" + purchase site + "/"
    std::wstring m_PurchaseUrl;       // purchase site + "/"
    std::wstring m_SupportRedirect;   // "&to_url=" + encoded site + "%2Fsupport%2F%3Fac%3Dlists%26type%3D2"
    std::wstring m_SignRedirect;      // "&to_url=" + encoded site + "%2Fuser%2F%3Faction%3Dsign"
    std::wstring m_RegisterUrl;       // site + "/user/?ac=userPopups&type=reg&micro=1"
    std::wstring m_PasswordResetUrl;  // site + "/pwd/"
    std::wstring m_OrderRedirect;     // "&to_url=" + site + "/user/?ac=order"
    std::wstring m_OrderUrl;          // site + "/user/?ac=order"
    std::wstring m_QmvUrl;            // site + "/qmv/"
    std::wstring m_BuyCoinUrl;        // purchase site + "/coin/?ac=buyCoin"
    std::wstring m_PointUrl;          // site + "/point/"
    std::wstring m_UserPacksUrl;      // site + "/user/?ac=userPacks&index=3"

private:
    // The group whose element named `language` has the "Content" `content`; an invalid node when
    // there is none.
    DuiLib::CMarkupNode GetLanguageNode(std::wstring language, std::wstring content);
};
