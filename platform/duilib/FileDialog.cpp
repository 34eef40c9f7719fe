// The window of GetOpenFileNameW (platform/winapi/FileDialog.h): a small modal dialog drawn by the toolkit,
// shown on the desktop and listed, filled and answered by automation like any other toolkit window, in the
// look of the folder dialog. It shows the folder it is in as an editable path, the folders inside it (ending
// in "/") and then the files the filter in use lets through; the filter's label stands below the list.
// Selecting an entry proposes it, opening an entry (a double click) goes into a folder or chooses a file,
// "upbtn" goes to the parent folder, and Return in the path or "okbtn" goes to a typed folder or chooses a
// typed file, which must exist.
//
// Automation also answers it in one step: {"command":"file","file":PATH} chooses PATH (an existing file,
// native or "C:\..." form) in the open dialog, {"command":"file","file":"cancel"} cancels it.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/duilib/Automation.h"
#include "platform/duilib/AutomationServer.h"
#include "platform/duilib/DialogPaths.h"
#include "platform/duilib/Internal.h"
#include "platform/duilib/UIlib.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/FileDialog.h"
#include "platform/winapi/Paths.h"

namespace DuiLib {
namespace {

using dialog_paths::Child;
using dialog_paths::IsFile;
using dialog_paths::IsFolder;
using dialog_paths::NativePath;

constexpr wchar_t kClassName[] = L"FileDialog";

constexpr wchar_t kButton[] =
    L"height=\"30\" font=\"0\" textcolor=\"#FFFFFFFF\" bkcolor=\"#FF3A3A3A\" hotbkcolor=\"#FF4A4A4A\" "
    L"disabledtextcolor=\"#FF7A7A7A\" bordercolor=\"#FF5A5A5A\" bordersize=\"1\" borderround=\"4,4\"";

std::wstring Markup() {
    const std::wstring button = kButton;
    return L"<Window size=\"560,480\" caption=\"0,0,0,36\">"
           L"<Font id=\"0\" name=\"Arial\" size=\"13\" default=\"true\"/>"
           L"<Font id=\"1\" name=\"Arial\" size=\"16\" bold=\"true\"/>"
           L"<VerticalLayout bkcolor=\"#FF232323\" bordercolor=\"#FF3A3A3A\" bordersize=\"1\">"
           L"<HorizontalLayout height=\"36\" bkcolor=\"#FF1D1D1D\" inset=\"16,3,3,3\">"
           L"<Label name=\"caption\" font=\"1\" textcolor=\"#FFFFFFFF\" valign=\"vcenter\" "
           L"endellipsis=\"true\"/>"
           L"<Button name=\"closebtn\" width=\"30\" height=\"30\" text=\"\u00D7\" font=\"1\" "
           L"textcolor=\"#FFCFCFCF\" hottextcolor=\"#FFFFFFFF\"/>"
           L"</HorizontalLayout>"
           L"<VerticalLayout inset=\"20,14,20,0\" childpadding=\"10\">"
           L"<HorizontalLayout height=\"30\" childpadding=\"8\">"
           L"<Button name=\"upbtn\" width=\"34\" text=\"\u2191\" tooltip=\"Parent folder\" " +
           button +
           L"/>"
           L"<Edit name=\"file_edit\" height=\"30\" textpadding=\"8,0,8,0\" textcolor=\"#FFFFFFFF\" "
           L"bkcolor=\"#FF1A1A1A\" bordercolor=\"#FF4A4A4A\" bordersize=\"1\" borderround=\"4,4\" "
           L"maxchar=\"4096\"/>"
           L"</HorizontalLayout>"
           L"<List name=\"file_list\" bkcolor=\"#FF1A1A1A\" bordercolor=\"#FF3A3A3A\" bordersize=\"1\" "
           L"inset=\"1,1,1,1\" vscrollbar=\"true\" itemtextcolor=\"#FFCFCFCF\" itemtextpadding=\"10,0,10,0\" "
           L"itemhotbkcolor=\"#FF2E2E2E\" itemselectedbkcolor=\"#FF3A7BD5\" "
           L"itemselectedtextcolor=\"#FFFFFFFF\"/>"
           L"<Label name=\"filter\" height=\"20\" textcolor=\"#FF8A8A8A\" endellipsis=\"true\"/>"
           L"<Label name=\"status\" height=\"20\" textcolor=\"#FFE0A21B\" endellipsis=\"true\"/>"
           L"</VerticalLayout>"
           L"<HorizontalLayout height=\"56\" inset=\"10,12,20,14\" childpadding=\"10\"><Control/>"
           L"<Button name=\"okbtn\" text=\"Open\" width=\"96\" " +
           button + L"/><Button name=\"cancelbtn\" text=\"Cancel\" width=\"96\" " + button +
           L"/></HorizontalLayout></VerticalLayout></Window>";
}

class CFileDialog : public WindowImplBase {
public:
    explicit CFileDialog(const winapi::FileDialogRequest& request) : m_request(request), m_markup(Markup()) {
        if (request.filter < request.filters.size()) {
            m_patterns = request.filters[request.filter].patterns;
            m_filterLabel = request.filters[request.filter].label;
        }
    }

    LPCTSTR GetWindowClassName() const override { return kClassName; }
    CDuiString GetSkinFolder() override { return CDuiString(); }
    CDuiString GetSkinFile() override { return CDuiString(m_markup.c_str()); }

    void InitWindow() override {
        m_edit = static_cast<CEditUI*>(m_pm.FindControl(L"file_edit"));
        m_list = static_cast<CListUI*>(m_pm.FindControl(L"file_list"));
        m_status = m_pm.FindControl(L"status");
        if (CControlUI* caption = m_pm.FindControl(L"caption")) {
            caption->SetText(m_request.caption.c_str());
        }
        if (CControlUI* filter = m_pm.FindControl(L"filter")) {
            filter->SetText(m_filterLabel.c_str());
        }
        const std::string start = NativePath(m_request.start);
        Enter(IsFolder(start) ? start : "/");
    }

    void Notify(TNotifyUI& msg) override {
        const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
        if (msg.sType == DUI_MSGTYPE_CLICK) {
            if (name == L"okbtn") {
                Go(NativePath(m_edit->GetText().GetData()));
                return;
            }
            if (name == L"cancelbtn") {
                Close(IDCANCEL);
                return;
            }
            if (name == L"upbtn") {
                Enter(dialog_paths::Parent(m_folder));
                return;
            }
        } else if (msg.sType == DUI_MSGTYPE_RETURN && name == L"file_edit") {
            Go(NativePath(m_edit->GetText().GetData()));
            return;
        } else if (msg.sType == DUI_MSGTYPE_ITEMSELECT && msg.pSender == m_list) {
            if (const std::string* entry = Selected()) {
                m_edit->SetText(winapi::FromNativePath(Child(m_folder, *entry)).c_str());
            }
            return;
        } else if (msg.sType == DUI_MSGTYPE_ITEMACTIVATE && m_list) {
            if (const std::string* entry = Selected()) {
                Go(Child(m_folder, *entry));
            }
            return;
        }
        WindowImplBase::Notify(msg);
    }

    winapi::FileDialogAnswer Run(std::wstring* file) {
        if (!Create(m_request.owner, m_request.caption.c_str(), WS_POPUP | WS_VISIBLE, 0)) {
            return winapi::FileDialogAnswer::kNotShown;
        }
        CenterWindow();
        if (ShowModal() != IDOK) {
            return winapi::FileDialogAnswer::kCancelled;
        }
        *file = winapi::FromNativePath(m_chosen);
        return winapi::FileDialogAnswer::kChosen;
    }

private:
    const std::string* Selected() const {
        const int index = m_list->GetCurSel();
        return index >= 0 && index < static_cast<int>(m_entries.size()) ? &m_entries[index] : nullptr;
    }

    // A folder is entered; an existing file is the answer.
    void Go(const std::string& path) {
        if (IsFolder(path)) {
            Enter(path);
        } else if (IsFile(path)) {
            m_chosen = path;
            Close(IDOK);
        } else {
            ShowStatus(L"There is no such file.");
        }
    }

    void Enter(const std::string& folder) {
        m_folder = folder;
        m_entries.clear();
        m_list->RemoveAll();
        const auto add = [this](const std::string& name, const std::wstring& shown) {
            m_entries.push_back(name);
            auto* element = new CListLabelElementUI();
            element->SetText(shown.c_str());
            element->SetFixedHeight(28);
            m_list->Add(element);
        };
        for (const std::string& name : dialog_paths::Entries(folder, true)) {
            add(name, winapi::FromNativePath(name) + L"/");
        }
        for (const std::string& name : dialog_paths::Entries(folder, false)) {
            const std::wstring shown = winapi::FromNativePath(name);
            if (winapi::FileNameMatches(shown, m_patterns)) {
                add(name, shown);
            }
        }
        m_edit->SetText(winapi::FromNativePath(folder).c_str());
        ShowStatus(L"");
    }

    void ShowStatus(const wchar_t* text) {
        if (m_status) {
            m_status->SetText(text);
        }
    }

    const winapi::FileDialogRequest m_request;
    const std::wstring m_markup;
    std::vector<std::wstring> m_patterns;
    std::wstring m_filterLabel;
    CEditUI* m_edit = nullptr;
    CListUI* m_list = nullptr;
    CControlUI* m_status = nullptr;
    std::string m_folder;
    std::vector<std::string> m_entries;  // folders first, then the files shown, as listed
    std::string m_chosen;
};

winapi::FileDialogAnswer PresentFileDialog(const winapi::FileDialogRequest& request, std::wstring* file) {
    // Someone must be able to answer: a person at the desktop, or automation.
    const bool automation = Automation::StartServerFromEnvironment();
    if (!automation && !detail::CanShowOnDisplay()) {
        return winapi::FileDialogAnswer::kNotShown;
    }
    CFileDialog dialog(request);
    return dialog.Run(file);
}

// {"command":"file","file":PATH or "cancel"}: answers the newest file dialog that runs its loop.
bool ServeFile(const std::string& line, std::string* answer, std::string* error) {
    try {
        const nlohmann::json request = nlohmann::json::parse(line);
        const auto found = request.find("file");
        if (found == request.end() || !found->is_string() || found->get<std::string>().empty()) {
            *error = "file takes a file's path or cancel";
            return false;
        }
        HWND dialog = nullptr;
        for (const Automation::WindowEntry& entry : Automation::ListWindows()) {
            if (entry.className == kClassName && entry.modal && entry.visible) {
                dialog = entry.window;
            }
        }
        if (!dialog) {
            *error = "no file dialog is open";
            return false;
        }
        const std::string path = found->get<std::string>();
        if (path == "cancel") {
            if (!Automation::Click(dialog, L"cancelbtn")) {
                *error = "the file dialog did not take the answer";
                return false;
            }
            answer->clear();
            return true;
        }
        const std::wstring wide = winapi::Utf8ToWide(path);
        if (!IsFile(NativePath(wide))) {
            *error = "not a file: " + path;
            return false;
        }
        if (!Automation::SetText(dialog, L"file_edit", wide) || !Automation::Click(dialog, L"okbtn")) {
            *error = "the file dialog did not take the answer";
            return false;
        }
        answer->clear();
        return true;
    } catch (const std::exception& failure) {
        *error = failure.what();
    } catch (...) {
        *error = "the command failed";
    }
    return false;
}

// The toolkit is loaded: file dialogs are its windows from now on.
const bool g_presenterSet =
    (winapi::SetFileDialogPresenter(PresentFileDialog), Automation::AddCommand("file", ServeFile), true);

}  // namespace
}  // namespace DuiLib
