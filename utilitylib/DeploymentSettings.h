#pragma once
// The deployment settings: values a Windows build would compile in, kept in the file
// "Deployment.ini" of the program folder, section [Deployment]:
//   SiteUrl      address of the platform's web site (http or https)
//   PurchaseUrl  address of the purchase site (http or https)
//   LoginSiteUrl address of the login site, where token logins go (http or https)
//   LogSiteUrl   address of the log site, which takes the login log (http or https)
//   CorporateUrl root address of the corporate web site, where the main menu's web site item leads
//                (http or https)
//   SigningKey   the request signing key shared with the web service: 32 characters
//   ManifestKey  the key of the game records: 32 hexadecimal digits (16 bytes)
//   BridgeIv     the game bridge's initialisation vector: 32 hexadecimal digits (16 bytes)
//   SiteUrlDe    address of the web site's German site (http or https); optional
//   SiteUrlFr    address of the web site's French site (http or https); optional
// Every key but the language sites is required; there are no built-in values. A deployment without a
// language site leaves its key out (an empty value counts as left out); one that is there must be valid.
// SigningKey and ManifestKey are secrets: neither they nor any other value ever appear in an error text or a
// log line.
//
// Get() and UseFile() may be called from any thread; the first Get() after start or after UseFile()
// blocks while it reads the file, later ones only take a lock. Load() blocks for its read. Nothing
// throws.

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "utilitylib/UtilityExport.h"

struct ZORV_UTILITY_API DeploymentSettings {
    static constexpr wchar_t kFileName[] = L"Deployment.ini";
    static constexpr wchar_t kSection[] = L"Deployment";

    std::wstring siteUrl;
    std::wstring purchaseUrl;
    std::wstring loginSiteUrl;
    std::wstring logSiteUrl;
    std::wstring corporateUrl;
    std::string signingKey;
    std::string manifestKeyHex;
    std::array<unsigned char, 16> manifestKey{};
    std::string bridgeIvHex;
    std::array<unsigned char, 16> bridgeIv{};
    std::wstring siteUrlDe;  // empty when the deployment has no German site
    std::wstring siteUrlFr;  // empty when the deployment has no French site

    // The process's settings, read on the first call from kFileName in the program folder (or from
    // the file given to UseFile). The result, success or failure, is kept: later calls return the
    // same settings without reading again. Null on failure, with *error (when given) naming the file
    // and the key that is missing or malformed.
    static std::shared_ptr<const DeploymentSettings> Get(std::string* error = nullptr);

    // For tests and tools whose program folder holds no settings: the next Get() reads this file
    // (a client path) instead; an empty name goes back to the program folder's file. Settings handed
    // out before stay valid for their holders.
    static void UseFile(const std::wstring& file);

    // Reads settings from a file, apart from the process's settings. nullopt on failure, with
    // *error (when given) as for Get().
    static std::optional<DeploymentSettings> Load(const std::wstring& file, std::string* error = nullptr);
};
