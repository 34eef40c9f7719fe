/*
 * Holds the process's language texts behind one mutex. LoadLanguage reads a language XML file
 * through CPaintManagerUI::ReadResourceFile and swaps in a freshly built map; GetText, HasText and
 * ResolveText look ids up in the map in use. A replaced map is pushed onto `earlier` rather than
 * freed, and an id with no text is copied into `missing`, so the strings behind pointers GetText
 * returned stay alive. GetLanguage keeps every code in a set for the same reason.
 */
#include "platform/duilib/UIResourceManager.h"

#include <set>
#include <vector>

#include <pugixml.hpp>

#include "platform/duilib/Internal.h"
#include "platform/duilib/UIManager.h"

namespace DuiLib {

struct CResourceManager::Impl {
    mutable std::mutex lock;
    std::wstring language = L"en";
    // Every code the language was ever set to, never freed: the pointer GetLanguage hands out stays
    // valid after the language changes (another thread may still be reading it). Codes are few.
    std::set<std::wstring> codes;
    // Texts are never freed while the process runs: a pointer GetText handed out stays valid even after
    // another language was loaded (windows of another thread may still be reading it).
    std::shared_ptr<const std::map<std::wstring, std::wstring>> texts =
        std::make_shared<const std::map<std::wstring, std::wstring>>();
    std::vector<std::shared_ptr<const std::map<std::wstring, std::wstring>>> earlier;
    // Each id without text maps to itself, filled on its first lookup, so the warning is logged
    // once per id and the returned pointer has storage.
    std::map<std::wstring, std::wstring> missing;
};

CResourceManager::CResourceManager() : m_impl(std::make_unique<Impl>()) {}

CResourceManager* CResourceManager::GetInstance() {
    // Never deleted.
    static CResourceManager* instance = new CResourceManager();
    return instance;
}

void CResourceManager::SetLanguage(LPCTSTR code) {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    // Null clears the code; the texts are not touched, and the code enters `codes` only when
    // GetLanguage is called.
    m_impl->language = code ? code : L"";
}

LPCTSTR CResourceManager::GetLanguage() const {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    // insert returns the existing element for a code already held, so the same code always gives
    // the same pointer.
    return m_impl->codes.insert(m_impl->language).first->c_str();
}

bool CResourceManager::LoadLanguage(LPCTSTR path) {
    const std::wstring file(path ? path : L"");
    std::string bytes;
    if (!CPaintManagerUI::ReadResourceFile(file.c_str(), &bytes)) {
        detail::Log().error("language file {} is not in the skin resource", detail::Utf8(file));
        return false;
    }
    pugi::xml_document document;
    const pugi::xml_parse_result parsed =
        document.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf8);
    pugi::xml_node root = document.child("Language");
    // A parse failure and a document without a Language root both fail before the texts in use are
    // touched.
    if (!parsed || !root) {
        detail::Log().error("language file {} does not parse: {}", detail::Utf8(file),
                            parsed ? "no Language element" : parsed.description());
        return false;
    }
    auto texts = std::make_shared<std::map<std::wstring, std::wstring>>();
    for (pugi::xml_node text : root.children("Text")) {
        const std::wstring id = detail::Wide(text.attribute("id").as_string());
        // Text elements without an id are skipped; a repeated id keeps the last element's text.
        if (!id.empty()) {
            (*texts)[id] = detail::Wide(text.text().as_string());
        }
    }
    // The file is read and parsed before the lock is taken, so lookups from other threads are not
    // held up by it.
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->earlier.push_back(m_impl->texts);
    m_impl->texts = texts;
    // Without a code attribute, the language code stays as it was.
    if (pugi::xml_attribute code = root.attribute("code")) {
        m_impl->language = detail::Wide(code.as_string());
    }
    return true;
}

LPCTSTR CResourceManager::GetText(LPCTSTR id, LPCTSTR) {
    const std::wstring key(id ? id : L"");
    std::lock_guard<std::mutex> guard(m_impl->lock);
    auto it = m_impl->texts->find(key);
    if (it != m_impl->texts->end()) {
        return it->second.c_str();
    }
    auto missing = m_impl->missing.find(key);
    if (missing == m_impl->missing.end()) {
        detail::Log().warn("text id \"{}\" is not in the language texts ({}); the id is shown",
                           detail::Utf8(key), detail::Utf8(m_impl->language));
        missing = m_impl->missing.emplace(key, key).first;
    }
    return missing->second.c_str();
}

bool CResourceManager::HasText(LPCTSTR id) const {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->texts->count(id ? id : L"") > 0;
}

void CResourceManager::ResetLanguage() {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->earlier.push_back(m_impl->texts);
    m_impl->texts = std::make_shared<const std::map<std::wstring, std::wstring>>();
}

CDuiString CResourceManager::ResolveText(LPCTSTR value) {
    const std::wstring text(value ? value : L"");
    // The id lies between "%[" and "]", e.g. "%[id_ok]" (8 characters) yields substr(2, 5) =
    // "id_ok"; "%[]" has size 3 and is returned unchanged.
    if (text.size() > 3 && text.compare(0, 2, L"%[") == 0 && text.back() == L']') {
        return CDuiString(GetText(text.substr(2, text.size() - 3).c_str()));
    }
    return CDuiString(text);
}

}  // namespace DuiLib
