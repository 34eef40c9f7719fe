/*
 * Builds a modal browse dialog from markup made out of its kind and look, runs it, and lets
 * automation answer it through a command named by the kind's noun. The constructor renders the
 * markup once. InitWindow finds the edit, list and status controls by the names that markup gave
 * them and enters the start folder. Notify then routes clicks, Return, selection and activation to
 * Open and Enter, which keep m_folder, m_entries and the list rows in step. A choice is stored in
 * m_chosen and closes the window with IDOK, which Run reports as kChosen; the automation command
 * fills the edit and clicks the same buttons a person would.
 */
#include "platform/duilib/BrowseDialog.h"

#include <nlohmann/json.hpp>

#include "platform/duilib/Automation.h"
#include "platform/duilib/AutomationServer.h"
#include "platform/duilib/DialogPaths.h"
#include "platform/duilib/Internal.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"

namespace DuiLib::detail {
namespace {

using dialog_paths::Child;
using dialog_paths::IsFile;
using dialog_paths::IsFolder;
using dialog_paths::NativePath;

// Attributes shared by upbtn, okbtn and cancelbtn (not closebtn), spliced inside each Button tag,
// so it must stay a run of attributes with no tag characters.
constexpr wchar_t kButton[] =
    L"height=\"30\" font=\"0\" textcolor=\"#FFFFFFFF\" bkcolor=\"#FF3A3A3A\" hotbkcolor=\"#FF4A4A4A\" "
    L"disabledtextcolor=\"#FF7A7A7A\" bordercolor=\"#FF5A5A5A\" bordersize=\"1\" borderround=\"4,4\"";

// The control names written here (caption, closebtn, upbtn, okbtn, cancelbtn, status, and
// "<noun>_edit" / "<noun>_list") are the ones InitWindow, Notify and ServeBrowse look up; renaming
// one here breaks them. For noun "file" the edit is "file_edit" and the list "file_list". The
// look's aboveRows, belowList and editAttributes go in raw, while okText and the dialog texts pass
// through MarkupAttribute.
std::wstring Markup(const BrowseKind& kind, const BrowseLook& look) {
    const std::wstring button = kButton;
    const std::wstring noun = winapi::Utf8ToWide(kind.noun);
    // The status Label exists only when look.statusLine is set, which is why m_status may be null
    // and ShowStatus checks it.
    return L"<Window size=\"" + std::to_wstring(look.width) + L"," + std::to_wstring(look.height) +
           L"\" caption=\"0,0,0,36\">"
           L"<Font id=\"0\" name=\"Arial\" size=\"13\" default=\"true\"/>"
           L"<Font id=\"1\" name=\"Arial\" size=\"16\" bold=\"true\"/>"
           L"<VerticalLayout bkcolor=\"#FF232323\" bordercolor=\"#FF3A3A3A\" bordersize=\"1\">"
           L"<HorizontalLayout height=\"36\" bkcolor=\"#FF1D1D1D\" inset=\"16,3,3,3\">"
           L"<Label name=\"caption\" font=\"1\" textcolor=\"#FFFFFFFF\" valign=\"vcenter\" "
           L"endellipsis=\"true\"/>"
           L"<Button name=\"closebtn\" width=\"30\" height=\"30\" text=\"\u00D7\" font=\"1\" "
           L"textcolor=\"#FFCFCFCF\" hottextcolor=\"#FFFFFFFF\"/>"
           L"</HorizontalLayout>"
           L"<VerticalLayout inset=\"20,14,20,0\" childpadding=\"10\">" +
           look.aboveRows +
           L"<HorizontalLayout height=\"30\" childpadding=\"8\">"
           L"<Button name=\"upbtn\" width=\"34\" text=\"\u2191\" tooltip=\"" +
           detail::MarkupAttribute(DialogText(L"id_parent_folder", L"Parent folder")) + L"\" " + button +
           L"/><Edit name=\"" + noun +
           L"_edit\" height=\"30\" textpadding=\"8,0,8,0\" textcolor=\"#FFFFFFFF\" "
           L"bkcolor=\"#FF1A1A1A\" bordercolor=\"#FF4A4A4A\" bordersize=\"1\" borderround=\"4,4\"" +
           look.editAttributes +
           L"/>"
           L"</HorizontalLayout>"
           L"<List name=\"" +
           noun +
           L"_list\" bkcolor=\"#FF1A1A1A\" bordercolor=\"#FF3A3A3A\" bordersize=\"1\" "
           L"inset=\"1,1,1,1\" vscrollbar=\"true\" itemtextcolor=\"#FFCFCFCF\" itemtextpadding=\"10,0,10,0\" "
           L"itemhotbkcolor=\"#FF2E2E2E\" itemselectedbkcolor=\"#FF3A7BD5\" "
           L"itemselectedtextcolor=\"#FFFFFFFF\"/>" +
           look.belowList +
           (look.statusLine
                ? L"<Label name=\"status\" height=\"20\" textcolor=\"#FFE0A21B\" endellipsis=\"true\"/>"
                : L"") +
           L"</VerticalLayout>"
           L"<HorizontalLayout height=\"56\" inset=\"10,12,20,14\" childpadding=\"10\"><Control/>"
           L"<Button name=\"okbtn\" text=\"" +
           detail::MarkupAttribute(look.okText) + L"\" width=\"96\" " + button + L"/><Button name=\"cancelbtn\" text=\"" +
           detail::MarkupAttribute(DialogText(L"id_cancel", L"Cancel")) + L"\" width=\"96\" " + button +
           L"/></HorizontalLayout></VerticalLayout></Window>";
}

// Goes by stat: a folder dialog takes only existing folders, a file dialog only existing entries
// that are not folders. An empty or missing path is neither.
bool IsOfKind(const BrowseKind& kind, const std::string& path) {
    return kind.choosesFolders ? IsFolder(path) : IsFile(path);
}

// {"<noun>":PATH or "cancel"}: answers the newest dialog of the kind that runs its loop.
bool ServeBrowse(const BrowseKind& kind, const std::string& line, std::string* answer, std::string* error) {
    const std::string noun = kind.noun;
    try {
        // Malformed JSON throws, and the exception's message becomes the error in the catch below.
        const nlohmann::json request = nlohmann::json::parse(line);
        // On a JSON value that is not an object, find returns end(), so a bare string or array is
        // refused like a missing member.
        const auto found = request.find(noun);
        if (found == request.end() || !found->is_string() || found->get<std::string>().empty()) {
            *error = noun + " takes a " + noun + "'s path or cancel";
            return false;
        }
        HWND dialog = nullptr;
        // Each match overwrites the previous one, so the last visible modal window of the class,
        // in ListWindows' order, is the one answered.
        for (const Automation::WindowEntry& entry : Automation::ListWindows()) {
            if (entry.className == kind.className && entry.modal && entry.visible) {
                dialog = entry.window;
            }
        }
        if (!dialog) {
            *error = "no " + noun + " dialog is open";
            return false;
        }
        const std::string refused = "the " + noun + " dialog did not take the answer";
        const std::string path = found->get<std::string>();
        // The word "cancel" takes precedence over any path spelled the same way.
        if (path == "cancel") {
            if (!Automation::Click(dialog, L"cancelbtn")) {
                *error = refused;
                return false;
            }
            // On success the answer is empty; the outcome shows up in the dialog itself.
            answer->clear();
            return true;
        }
        const std::wstring wide = winapi::Utf8ToWide(path);
        // The kind is checked before the edit is filled. A path of the wrong kind would make okbtn
        // open it instead of choosing it, which would leave the dialog up while the command
        // reported success.
        if (!IsOfKind(kind, NativePath(wide))) {
            *error = "not a " + noun + ": " + path;
            return false;
        }
        // The order matters: okbtn reads the edit's text, so the text must be set before the
        // click.
        if (!Automation::SetText(dialog, winapi::Utf8ToWide(noun + "_edit"), wide) ||
            !Automation::Click(dialog, L"okbtn")) {
            *error = refused;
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

}  // namespace

std::wstring DialogText(const wchar_t* id, const wchar_t* fallback) {
    CResourceManager* texts = CResourceManager::GetInstance();
    return texts->HasText(id) ? std::wstring(texts->GetText(id)) : std::wstring(fallback);
}

// The edit and list names are derived exactly as Markup derives them, so FindControl can find
// them. m_kind is held by reference, so the kind must outlive the dialog.
CBrowseDialog::CBrowseDialog(const BrowseKind& kind, const BrowseLook& look, std::wstring caption,
                             std::wstring start, std::vector<std::pair<std::wstring, std::wstring>> texts)
    : m_kind(kind),
      m_markup(Markup(kind, look)),
      m_caption(std::move(caption)),
      m_start(std::move(start)),
      m_texts(std::move(texts)),
      m_editName(winapi::Utf8ToWide(std::string(kind.noun) + "_edit")),
      m_listName(winapi::Utf8ToWide(std::string(kind.noun) + "_list")) {}

void CBrowseDialog::InitWindow() {
    // The static_casts are unchecked and rely on the markup's control types. m_edit and m_list are
    // later dereferenced without null checks, so the markup must contain both controls.
    m_edit = static_cast<CEditUI*>(m_pm.FindControl(m_editName.c_str()));
    m_list = static_cast<CListUI*>(m_pm.FindControl(m_listName.c_str()));
    m_status = m_pm.FindControl(L"status");
    if (CControlUI* caption = m_pm.FindControl(L"caption")) {
        caption->SetText(m_caption.c_str());
    }
    for (const auto& [name, text] : m_texts) {
        if (CControlUI* control = m_pm.FindControl(name.c_str())) {
            control->SetText(text.c_str());
        }
    }
    // An empty start, or a path that is a file or does not exist, opens at the root "/".
    const std::string start = NativePath(m_start);
    Enter(IsFolder(start) ? start : "/");
}

void CBrowseDialog::Notify(TNotifyUI& msg) {
    // pSender may be null; the name is then empty and matches no button.
    const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
    if (msg.sType == DUI_MSGTYPE_CLICK) {
        if (name == L"okbtn") {
            // A typed path of the kind the dialog chooses is chosen. Anything else is handed to
            // Open, so in a file dialog a typed folder is entered, and a nonexistent path only
            // sets the status line.
            const std::string typed = NativePath(m_edit->GetText().GetData());
            if (Choosable(typed)) {
                m_chosen = typed;
                Close(IDOK);
            } else {
                Open(typed);
            }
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
    } else if (msg.sType == DUI_MSGTYPE_RETURN && name == m_editName.c_str()) {
        // Return always opens. In a folder dialog, Return on a folder enters it rather than
        // choosing it; only okbtn chooses a folder.
        Open(NativePath(m_edit->GetText().GetData()));
        return;
    } else if (msg.sType == DUI_MSGTYPE_ITEMSELECT && msg.pSender == m_list) {
        // Selecting a row proposes its full path, in the client's form, in the edit without
        // opening it.
        if (const std::string* entry = Selected()) {
            m_edit->SetText(winapi::FromNativePath(Child(m_folder, *entry)).c_str());
        }
        return;
    } else if (msg.sType == DUI_MSGTYPE_ITEMACTIVATE && m_list) {
        if (const std::string* entry = Selected()) {
            // Activating a folder row enters it; activating a file row in a file dialog chooses
            // it.
            Open(Child(m_folder, *entry));
        }
        return;
    }
    // Clicks on other buttons, closebtn among them, and all other messages fall through to
    // WindowImplBase.
    WindowImplBase::Notify(msg);
}

CBrowseDialog::Outcome CBrowseDialog::Run(HWND owner, std::wstring* chosen) {
    // If the window cannot be created, the caller gets kNotShown and *chosen is left untouched.
    if (!Create(owner, m_caption.c_str(), WS_POPUP | WS_VISIBLE, 0)) {
        return Outcome::kNotShown;
    }
    CenterWindow();
    // Any close other than IDOK counts as cancelled, so *chosen is written only when the dialog
    // was answered with a choice.
    if (ShowModal() != IDOK) {
        return Outcome::kCancelled;
    }
    *chosen = winapi::FromNativePath(m_chosen);
    return Outcome::kChosen;
}

bool CBrowseDialog::Choosable(const std::string& path) const {
    return IsOfKind(m_kind, path);
}

// A folder is entered; a file a file dialog chooses is the answer.
void CBrowseDialog::Open(const std::string& path) {
    // Folders are tested first. Open therefore enters folders even in a folder dialog and never
    // chooses one there.
    if (IsFolder(path)) {
        Enter(path);
    } else if (Choosable(path)) {
        m_chosen = path;
        Close(IDOK);
    } else {
        // Reached for a path that does not exist, or, in a folder dialog, for a path that is a
        // file.
        ShowStatus(m_kind.choosesFolders ? DialogText(L"id_no_such_folder", L"There is no such folder.")
                                         : DialogText(L"id_no_such_file", L"There is no such file."));
    }
}

void CBrowseDialog::Enter(const std::string& folder) {
    // m_entries is rebuilt in the same order as the list rows, index for index, which Selected
    // relies on to map a row back to its name.
    m_folder = folder;
    m_entries.clear();
    m_list->RemoveAll();
    const auto add = [this](const std::string& name, const std::wstring& shown) {
        m_entries.push_back(name);
        // The new element is handed to the list through Add and is not kept here.
        auto* element = new CListLabelElementUI();
        element->SetText(shown.c_str());
        element->SetFixedHeight(28);
        m_list->Add(element);
    };
    // Beside files, a folder is told by its trailing "/".
    const std::wstring folderMark = m_kind.choosesFolders ? L"" : L"/";
    // Folders come first, then files (in file dialogs only), each group sorted by Entries.
    for (const std::string& name : dialog_paths::Entries(folder, true)) {
        add(name, winapi::FromNativePath(name) + folderMark);
    }
    if (!m_kind.choosesFolders) {
        for (const std::string& name : dialog_paths::Entries(folder, false)) {
            const std::wstring shown = winapi::FromNativePath(name);
            // Lists filters on the client-form name, so a subclass can, for example, keep only
            // certain endings.
            if (Lists(shown)) {
                add(name, shown);
            }
        }
    }
    // The edit shows the folder just entered, and the status line is cleared so that a stale
    // refusal does not linger.
    m_edit->SetText(winapi::FromNativePath(folder).c_str());
    ShowStatus(L"");
}

const std::string* CBrowseDialog::Selected() const {
    const int index = m_list->GetCurSel();
    // GetCurSel gives a negative index when nothing is selected; that index, or one past
    // m_entries, yields null.
    return index >= 0 && index < static_cast<int>(m_entries.size()) ? &m_entries[index] : nullptr;
}

void CBrowseDialog::ShowStatus(const std::wstring& text) {
    if (m_status) {
        m_status->SetText(text.c_str());
    }
}

bool BrowseDialogCanBeAnswered() {
    // The server is started in its own statement first, so it is started even when a display is
    // available; writing it inside the || would skip nothing, but this fixes the order of the two
    // checks.
    const bool automation = Automation::StartServerFromEnvironment();
    return automation || CanShowOnDisplay();
}

bool AddBrowseCommand(const BrowseKind& kind) {
    // The lambda captures kind by reference, which is why the kind must outlive the automation
    // that may call it.
    return Automation::AddCommand(kind.noun,
                                  [&kind](const std::string& line, std::string* answer, std::string* error) {
                                      return ServeBrowse(kind, line, answer, error);
                                  });
}

}  // namespace DuiLib::detail
