// The window of SHBrowseForFolderW (platform/winapi/FolderDialog.h), a browse dialog (BrowseDialog.h) that
// chooses an existing folder. The request's title stands above the path; the status line, which says why a
// typed path was refused, is there when the request asks for status text.
//
// Automation also answers it in one step: {"command":"folder","folder":PATH} chooses PATH (an existing
// folder, native or "C:\..." form) in the open dialog, {"command":"folder","folder":"cancel"} cancels it.

#include "platform/winapi/FolderDialog.h"
#include "platform/duilib/BrowseDialog.h"

namespace DuiLib {
namespace {

const detail::BrowseKind kFolderKind{L"FolderDialog", "folder", true};

detail::BrowseLook Look(const winapi::FolderDialogRequest& request) {
    detail::BrowseLook look;
    look.width = 520;
    look.height = 460;
    look.aboveRows = L"<Text name=\"title\" height=\"20\" textcolor=\"#FFCFCFCF\" endellipsis=\"true\"/>";
    look.statusLine = (request.flags & BIF_STATUSTEXT) != 0;
    look.okText = detail::DialogText(L"id_ok_upper", L"OK");
    return look;
}

class CFolderDialog : public detail::CBrowseDialog {
public:
    explicit CFolderDialog(const winapi::FolderDialogRequest& request)
        : CBrowseDialog(kFolderKind, Look(request),
                        detail::DialogText(L"id_browse_folder", L"Browse For Folder"), request.start,
                        {{L"title", request.title}}) {}
};

// The toolkit is loaded: folder dialogs are its windows from now on.
const bool g_presenterSet =
    (winapi::SetFolderDialogPresenter(
         detail::PresentBrowseDialog<CFolderDialog, winapi::FolderDialogAnswer, winapi::FolderDialogRequest>),
     detail::AddBrowseCommand(kFolderKind), true);

}  // namespace
}  // namespace DuiLib
