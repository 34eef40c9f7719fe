#pragma once
// The language texts of the skin resource. A language file ("Language\lan_<code>.xml" in the skin
// resource) is UTF-8 XML: <Language code="en"><Text id="id_ok_upper">OK</Text>...</Language>.
//
// One object for the process. Any thread (an internal lock); nothing blocks beyond reading a file.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/duilib/UIBase.h"

namespace DuiLib {

class DUILIB_API CResourceManager {
public:
    static CResourceManager* GetInstance();

    // The code of the language in use ("en" until set); only remembered: LoadLanguage loads the texts.
    void SetLanguage(LPCTSTR code);
    // The code in use; the pointer stays valid for the life of the process, whatever is set later.
    LPCTSTR GetLanguage() const;
    // Reads the language file at `path` (in the skin resource, "\" or "/") and replaces the texts held;
    // windows built afterwards use the new texts. False (the texts held stay) when the file is missing or
    // does not parse; both are logged. The file's "code" attribute becomes the language code when present.
    bool LoadLanguage(LPCTSTR path);
    // The text of the id; the id itself when the texts have none (logged once per id). The pointer stays
    // valid until the next LoadLanguage or ResetLanguage. `type` is not used.
    LPCTSTR GetText(LPCTSTR id, LPCTSTR type = nullptr);
    // Whether the texts hold the id.
    bool HasText(LPCTSTR id) const;
    // Forgets every text.
    void ResetLanguage();
    // Replaces "%[id]" (the whole value) by its text; anything else comes back unchanged.
    CDuiString ResolveText(LPCTSTR value);

private:
    CResourceManager();
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace DuiLib
