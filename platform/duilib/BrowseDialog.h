#pragma once
// The toolkit's modal browse dialogs (the windows of GetOpenFileNameW and SHBrowseForFolderW): small dialogs
// drawn by the toolkit, shown on the desktop and listed, filled and answered by automation like any other
// toolkit window. One shows the folder it is in as an editable path above what is inside it; selecting an
// entry proposes it, opening one (a double click) or Return in the path goes into a folder or chooses what
// the dialog chooses, "upbtn" goes to the parent folder, and "okbtn" chooses the path's entry when it is of
// the kind the dialog chooses (else it is opened as with Return). A path that is neither is refused with a
// status line. What tells the dialogs apart is their kind (what they choose, their names) and their look.
// Internal to the toolkit; every member runs on the dialog's thread unless it says otherwise.

#include <string>
#include <utility>
#include <vector>

#include "platform/duilib/UIlib.h"

namespace DuiLib::detail {

// One kind of browse dialog; kept for the whole process (automation answers by it).
struct BrowseKind {
    const wchar_t* className;  // the window class automation finds it by
    // "file" or "folder": what it chooses, the automation word and its member, and the names of the path's
    // edit ("<noun>_edit") and of the list ("<noun>_list")
    const char* noun;
    bool choosesFolders;  // folders are chosen, else files; a dialog that chooses files lists them too
};

// The look of one kind: the parts of the window that are its own.
struct BrowseLook {
    int width = 0;
    int height = 0;
    std::wstring aboveRows;       // markup above the path's row
    std::wstring belowList;       // markup right below the list
    bool statusLine = true;       // a line under them that says why a path was refused
    std::wstring editAttributes;  // more attributes of the path's edit (leading blank)
    std::wstring okText;
};

class CBrowseDialog : public WindowImplBase {
public:
    enum class Outcome { kChosen, kCancelled, kNotShown };

    LPCTSTR GetWindowClassName() const override { return m_kind.className; }
    CDuiString GetSkinFolder() override { return CDuiString(); }
    CDuiString GetSkinFile() override { return CDuiString(m_markup.c_str()); }
    void InitWindow() override;
    void Notify(TNotifyUI& msg) override;

    // Shows the dialog over `owner` and runs its modal loop; with kChosen, *chosen is the chosen path in the
    // client's form. Blocks until it is answered.
    Outcome Run(HWND owner, std::wstring* chosen);

protected:
    // `texts`: the text each named control of the look starts with. `start`: the folder it opens in (the
    // root when that is not a folder).
    CBrowseDialog(const BrowseKind& kind, const BrowseLook& look, std::wstring caption, std::wstring start,
                  std::vector<std::pair<std::wstring, std::wstring>> texts);

    // Whether a file of that name is listed beside the folders (only asked of a dialog that chooses files).
    virtual bool Lists(const std::wstring& /*fileName*/) const { return true; }

private:
    bool Choosable(const std::string& path) const;
    void Open(const std::string& path);
    void Enter(const std::string& folder);
    const std::string* Selected() const;
    void ShowStatus(const std::wstring& text);

    const BrowseKind& m_kind;
    const std::wstring m_markup;
    const std::wstring m_caption;
    const std::wstring m_start;
    const std::vector<std::pair<std::wstring, std::wstring>> m_texts;
    const std::wstring m_editName;
    const std::wstring m_listName;
    CEditUI* m_edit = nullptr;
    CListUI* m_list = nullptr;
    CControlUI* m_status = nullptr;
    std::string m_folder;
    std::vector<std::string> m_entries;  // native names, as listed
    std::string m_chosen;
};

// The text of `id` in the language texts loaded (the player's language), or `fallback` when they have none: a
// dialog of a program without language texts still reads whole.
std::wstring DialogText(const wchar_t* id, const wchar_t* fallback);

// Whether someone can answer a dialog: automation (started from the environment here) or a person at the
// desktop.
bool BrowseDialogCanBeAnswered();

// Shows a `Dialog` (a CBrowseDialog made from the request) when someone can answer it, and gives its
// outcome as the presenter's `Answer`.
template <typename Dialog, typename Answer, typename Request>
Answer PresentBrowseDialog(const Request& request, std::wstring* chosen) {
    if (!BrowseDialogCanBeAnswered()) {
        return Answer::kNotShown;
    }
    Dialog dialog(request);
    switch (dialog.Run(request.owner, chosen)) {
        case CBrowseDialog::Outcome::kChosen:
            return Answer::kChosen;
        case CBrowseDialog::Outcome::kCancelled:
            return Answer::kCancelled;
        case CBrowseDialog::Outcome::kNotShown:
            break;
    }
    return Answer::kNotShown;
}

// Adds the automation word of `kind` ({"<noun>":PATH or "cancel"}), which answers the newest open dialog of
// that kind: PATH (of the kind it chooses, native or "C:\..." form) is chosen, "cancel" cancels. Any
// thread; `kind` must outlive the process's automation. Returns true (to initialise a constant with).
bool AddBrowseCommand(const BrowseKind& kind);

}  // namespace DuiLib::detail
