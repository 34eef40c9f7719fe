// The window of SHBrowseForFolderW (platform/winapi/FolderDialog.h): a small modal dialog drawn by the
// toolkit, shown on the desktop and listed, filled and answered by automation like any other toolkit
// window. It shows the folder it is in as an editable path above the folders inside it; selecting a
// folder proposes it, opening one (a double click) goes into it, "upbtn" goes to the parent folder and
// Return in the path goes to the folder typed there. "okbtn" answers with the path's folder, which must
// exist.
//
// Automation also answers it in one step: {"command":"folder","folder":PATH} chooses PATH (an existing
// folder, native or "C:\..." form) in the open dialog, {"command":"folder","folder":"cancel"} cancels it.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/duilib/Automation.h"
#include "platform/duilib/AutomationServer.h"
#include "platform/duilib/DialogPaths.h"
#include "platform/duilib/Internal.h"
#include "platform/duilib/UIlib.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/FolderDialog.h"
#include "platform/winapi/Paths.h"

namespace DuiLib {
namespace {

constexpr wchar_t kClassName[] = L"FolderDialog";
constexpr wchar_t kCaption[] = L"Browse For Folder";

constexpr wchar_t kButton[] =
    L"height=\"30\" font=\"0\" textcolor=\"#FFFFFFFF\" bkcolor=\"#FF3A3A3A\" hotbkcolor=\"#FF4A4A4A\" "
    L"disabledtextcolor=\"#FF7A7A7A\" bordercolor=\"#FF5A5A5A\" bordersize=\"1\" borderround=\"4,4\"";

std::wstring Markup(bool statusLine) {
    const std::wstring button = kButton;
    return L"<Window size=\"520,460\" caption=\"0,0,0,36\">"
           L"<Font id=\"0\" name=\"Arial\" size=\"13\" default=\"true\"/>"
           L"<Font id=\"1\" name=\"Arial\" size=\"16\" bold=\"true\"/>"
           L"<VerticalLayout bkcolor=\"#FF232323\" bordercolor=\"#FF3A3A3A\" bordersize=\"1\">"
           L"<HorizontalLayout height=\"36\" bkcolor=\"#FF1D1D1D\" inset=\"16,3,3,3\">"
           L"<Label name=\"caption\" font=\"1\" textcolor=\"#FFFFFFFF\" valign=\"vcenter\"/>"
           L"<Button name=\"closebtn\" width=\"30\" height=\"30\" text=\"\u00D7\" font=\"1\" "
           L"textcolor=\"#FFCFCFCF\" hottextcolor=\"#FFFFFFFF\"/>"
           L"</HorizontalLayout>"
           L"<VerticalLayout inset=\"20,14,20,0\" childpadding=\"10\">"
           L"<Text name=\"title\" height=\"20\" textcolor=\"#FFCFCFCF\" endellipsis=\"true\"/>"
           L"<HorizontalLayout height=\"30\" childpadding=\"8\">"
           L"<Button name=\"upbtn\" width=\"34\" text=\"\u2191\" tooltip=\"Parent folder\" " +
           button +
           L"/>"
           L"<Edit name=\"folder_edit\" height=\"30\" textpadding=\"8,0,8,0\" textcolor=\"#FFFFFFFF\" "
           L"bkcolor=\"#FF1A1A1A\" bordercolor=\"#FF4A4A4A\" bordersize=\"1\" borderround=\"4,4\"/>"
           L"</HorizontalLayout>"
           L"<List name=\"folder_list\" bkcolor=\"#FF1A1A1A\" bordercolor=\"#FF3A3A3A\" bordersize=\"1\" "
           L"inset=\"1,1,1,1\" vscrollbar=\"true\" itemtextcolor=\"#FFCFCFCF\" itemtextpadding=\"10,0,10,0\" "
           L"itemhotbkcolor=\"#FF2E2E2E\" itemselectedbkcolor=\"#FF3A7BD5\" "
           L"itemselectedtextcolor=\"#FFFFFFFF\"/>" +
           (statusLine
                ? L"<Label name=\"status\" height=\"20\" textcolor=\"#FFE0A21B\" endellipsis=\"true\"/>"
                : L"") +
           L"</VerticalLayout>"
           L"<HorizontalLayout height=\"56\" inset=\"10,12,20,14\" childpadding=\"10\"><Control/>"
           L"<Button name=\"okbtn\" text=\"OK\" width=\"96\" " +
           button + L"/><Button name=\"cancelbtn\" text=\"Cancel\" width=\"96\" " + button +
           L"/></HorizontalLayout></VerticalLayout></Window>";
}

using dialog_paths::Child;
using dialog_paths::IsFolder;

std::string NativeFolder(const std::wstring& typed) {
    return dialog_paths::NativePath(typed);
}

std::vector<std::string> SubFolders(const std::string& folder) {
    return dialog_paths::Entries(folder, true);
}

class CFolderDialog : public WindowImplBase {
public:
    explicit CFolderDialog(const winapi::FolderDialogRequest& request)
        : m_request(request), m_markup(Markup((request.flags & BIF_STATUSTEXT) != 0)) {}

    LPCTSTR GetWindowClassName() const override { return kClassName; }
    CDuiString GetSkinFolder() override { return CDuiString(); }
    CDuiString GetSkinFile() override { return CDuiString(m_markup.c_str()); }

    void InitWindow() override {
        m_edit = static_cast<CEditUI*>(m_pm.FindControl(L"folder_edit"));
        m_list = static_cast<CListUI*>(m_pm.FindControl(L"folder_list"));
        m_status = m_pm.FindControl(L"status");
        if (CControlUI* caption = m_pm.FindControl(L"caption")) {
            caption->SetText(kCaption);
        }
        if (CControlUI* title = m_pm.FindControl(L"title")) {
            title->SetText(m_request.title.c_str());
        }
        const std::string start = NativeFolder(m_request.start);
        Enter(IsFolder(start) ? start : "/");
    }

    void Notify(TNotifyUI& msg) override {
        const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
        if (msg.sType == DUI_MSGTYPE_CLICK) {
            if (name == L"okbtn") {
                Answer();
                return;
            }
            if (name == L"cancelbtn") {
                Close(IDCANCEL);
                return;
            }
            if (name == L"upbtn") {
                const size_t slash = m_folder.find_last_of('/');
                Enter(slash == 0 || slash == std::string::npos ? "/" : m_folder.substr(0, slash));
                return;
            }
        } else if (msg.sType == DUI_MSGTYPE_RETURN && name == L"folder_edit") {
            const std::string typed = NativeFolder(m_edit->GetText().GetData());
            if (IsFolder(typed)) {
                Enter(typed);
            } else {
                ShowStatus(L"There is no such folder.");
            }
            return;
        } else if (msg.sType == DUI_MSGTYPE_ITEMSELECT && msg.pSender == m_list) {
            const int index = m_list->GetCurSel();
            if (index >= 0 && index < static_cast<int>(m_names.size())) {
                m_edit->SetText(winapi::FromNativePath(Child(m_folder, m_names[index])).c_str());
            }
            return;
        } else if (msg.sType == DUI_MSGTYPE_ITEMACTIVATE && m_list) {
            const int index = m_list->GetCurSel();
            if (index >= 0 && index < static_cast<int>(m_names.size())) {
                Enter(Child(m_folder, m_names[index]));
            }
            return;
        }
        WindowImplBase::Notify(msg);
    }

    winapi::FolderDialogAnswer Run(std::wstring* folder) {
        if (!Create(m_request.owner, kCaption, WS_POPUP | WS_VISIBLE, 0)) {
            return winapi::FolderDialogAnswer::kNotShown;
        }
        CenterWindow();
        if (ShowModal() != IDOK) {
            return winapi::FolderDialogAnswer::kCancelled;
        }
        *folder = winapi::FromNativePath(m_chosen);
        return winapi::FolderDialogAnswer::kChosen;
    }

private:
    void Enter(const std::string& folder) {
        m_folder = folder;
        m_names = SubFolders(folder);
        m_edit->SetText(winapi::FromNativePath(folder).c_str());
        m_list->RemoveAll();
        for (const std::string& name : m_names) {
            auto* element = new CListLabelElementUI();
            element->SetText(winapi::FromNativePath(name).c_str());
            element->SetFixedHeight(28);
            m_list->Add(element);
        }
        ShowStatus(L"");
    }

    void Answer() {
        const std::string chosen = NativeFolder(m_edit->GetText().GetData());
        if (!IsFolder(chosen)) {
            ShowStatus(L"There is no such folder.");
            return;
        }
        m_chosen = chosen;
        Close(IDOK);
    }

    void ShowStatus(const wchar_t* text) {
        if (m_status) {
            m_status->SetText(text);
        }
    }

    const winapi::FolderDialogRequest m_request;
    const std::wstring m_markup;
    CEditUI* m_edit = nullptr;
    CListUI* m_list = nullptr;
    CControlUI* m_status = nullptr;
    std::string m_folder;
    std::vector<std::string> m_names;
    std::string m_chosen;
};

winapi::FolderDialogAnswer PresentFolderDialog(const winapi::FolderDialogRequest& request,
                                               std::wstring* folder) {
    // Someone must be able to answer: a person at the desktop, or automation.
    const bool automation = Automation::StartServerFromEnvironment();
    if (!automation && !detail::CanShowOnDisplay()) {
        return winapi::FolderDialogAnswer::kNotShown;
    }
    CFolderDialog dialog(request);
    return dialog.Run(folder);
}

// {"command":"folder","folder":PATH or "cancel"}: answers the newest folder dialog that runs its loop.
bool ServeFolder(const std::string& line, std::string* answer, std::string* error) {
    try {
        const nlohmann::json request = nlohmann::json::parse(line);
        const auto found = request.find("folder");
        if (found == request.end() || !found->is_string() || found->get<std::string>().empty()) {
            *error = "folder takes a folder's path or cancel";
            return false;
        }
        HWND dialog = nullptr;
        for (const Automation::WindowEntry& entry : Automation::ListWindows()) {
            if (entry.className == kClassName && entry.modal && entry.visible) {
                dialog = entry.window;
            }
        }
        if (!dialog) {
            *error = "no folder dialog is open";
            return false;
        }
        const std::string path = found->get<std::string>();
        if (path == "cancel") {
            if (!Automation::Click(dialog, L"cancelbtn")) {
                *error = "the folder dialog did not take the answer";
                return false;
            }
            answer->clear();
            return true;
        }
        const std::wstring wide = winapi::Utf8ToWide(path);
        if (!IsFolder(NativeFolder(wide))) {
            *error = "not a folder: " + path;
            return false;
        }
        if (!Automation::SetText(dialog, L"folder_edit", wide) || !Automation::Click(dialog, L"okbtn")) {
            *error = "the folder dialog did not take the answer";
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

// The toolkit is loaded: folder dialogs are its windows from now on.
const bool g_presenterSet = (winapi::SetFolderDialogPresenter(PresentFolderDialog),
                             Automation::AddCommand("folder", ServeFolder), true);

}  // namespace
}  // namespace DuiLib
