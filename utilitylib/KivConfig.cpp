#include "utilitylib/KivConfig.h"

#include <climits>
#include <cwchar>

#include "platform/markup/MarkupXml.h"
#include "utilitylib/FileOps.h"

namespace {

constexpr wchar_t kFileName[] = L"ZorvConfig.fig";
constexpr wchar_t kRoot[] = L"KivSystem";
constexpr wchar_t kValue[] = L"Value";

std::wstring ConfigPath() {
    wchar_t folder[FileOps::kPathBufferChars] = {};
    FileOps::GetCurrentDir(folder);
    return std::wstring(folder) + kFileName;
}

// Leading blanks, an optional sign and the digits that follow; 0 when there are none. Values
// beyond int are clamped rather than wrapped.
int DecimalOf(const std::wstring& text) {
    long long value = std::wcstoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

// Loads the file and enters its KivSystem root.
bool OpenRoot(CMarkupXml& xml, const std::wstring& path) {
    return xml.Load(path) && xml.FindElem(kRoot) && xml.IntoElem();
}

}  // namespace

CKivConfig::CKivConfig() : m_nLogServerPort(0), m_bFirstOpen(true) {}

CKivConfig::CKivConfig(const CKivConfig& other) = default;

CKivConfig& CKivConfig::operator=(const CKivConfig& other) = default;

CKivConfig::~CKivConfig() = default;

bool CKivConfig::LoadConfig() {
    const std::wstring path = ConfigPath();
    if (FileOps::FileExist(path.c_str()) != 1) {
        return false;
    }
    CMarkupXml xml;
    if (!OpenRoot(xml, path)) {
        return false;
    }
    if (!xml.FindElem(L"Version")) {
        return false;
    }
    m_strVersion = xml.GetAttrib(kValue);
    if (!xml.FindElem(L"LastLoginUser")) {
        return false;
    }
    m_strLastLoginUser = xml.GetAttrib(kValue);
    if (!xml.FindElem(L"LogServerAddr")) {
        return false;
    }
    m_strLogServerIp = xml.GetAttrib(L"Ip");
    m_nLogServerPort = DecimalOf(xml.GetAttrib(L"Port"));
    if (!xml.FindElem(L"ToolTip")) {
        return false;
    }
    m_strToolTip = xml.GetAttrib(kValue);
    // The two optional values are found wherever they stand: a save appends a missing element at the
    // end, so FirstOpen may follow PromotionExeGame.
    xml.ResetMainPos();
    m_bFirstOpen = xml.FindElem(L"FirstOpen") ? xml.GetAttrib(kValue) == L"true" : true;
    xml.ResetMainPos();
    if (xml.FindElem(L"PromotionExeGame")) {
        m_strPromotionExeGame = xml.GetAttrib(kValue);
    }
    return true;
}

bool CKivConfig::SaveConfig(std::wstring element, std::wstring value) {
    const std::wstring path = ConfigPath();
    if (FileOps::FileExist(path.c_str()) != 1) {
        return true;
    }
    // An empty name would match whatever element comes first.
    if (element.empty()) {
        return false;
    }
    CMarkupXml xml;
    if (!OpenRoot(xml, path)) {
        return false;
    }
    if (!xml.FindElem(element) && !xml.AddElem(element)) {
        return false;
    }
    if (!xml.SetAttrib(kValue, value)) {
        return false;
    }
    return xml.Save(path);
}
