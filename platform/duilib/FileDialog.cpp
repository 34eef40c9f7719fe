// The window of GetOpenFileNameW (platform/winapi/FileDialog.h), a browse dialog (BrowseDialog.h) that
// chooses an existing file. Beside the folders (ending in "/") it lists the files the filter in use lets
// through; the filter's label stands below the list. A file the filter does not list may still be typed.
//
// Automation also answers it in one step: {"command":"file","file":PATH} chooses PATH (an existing file,
// native or "C:\..." form) in the open dialog, {"command":"file","file":"cancel"} cancels it.

#include <string>
#include <vector>

#include "platform/duilib/BrowseDialog.h"
#include "platform/winapi/FileDialog.h"

namespace DuiLib {
namespace {

const detail::BrowseKind kFileKind{L"FileDialog", "file", false};

detail::BrowseLook Look() {
    detail::BrowseLook look;
    look.width = 560;
    look.height = 480;
    look.belowList = L"<Label name=\"filter\" height=\"20\" textcolor=\"#FF8A8A8A\" endellipsis=\"true\"/>";
    look.editAttributes = L" maxchar=\"4096\"";
    look.okText = detail::DialogText(L"id_open", L"Open");
    return look;
}

const winapi::FileDialogFilter* FilterInUse(const winapi::FileDialogRequest& request) {
    return request.filter < request.filters.size() ? &request.filters[request.filter] : nullptr;
}

class CFileDialog : public detail::CBrowseDialog {
public:
    explicit CFileDialog(const winapi::FileDialogRequest& request)
        : CBrowseDialog(kFileKind, Look(),
                        request.caption.empty() ? detail::DialogText(L"id_open", L"Open") : request.caption,
                        request.start,
                        {{L"filter", FilterInUse(request) ? FilterInUse(request)->label : L""}}),
          m_patterns(FilterInUse(request) ? FilterInUse(request)->patterns : std::vector<std::wstring>()) {}

protected:
    bool Lists(const std::wstring& fileName) const override {
        return winapi::FileNameMatches(fileName, m_patterns);
    }

private:
    const std::vector<std::wstring> m_patterns;
};

// The toolkit is loaded: file dialogs are its windows from now on.
const bool g_presenterSet =
    (winapi::SetFileDialogPresenter(
         detail::PresentBrowseDialog<CFileDialog, winapi::FileDialogAnswer, winapi::FileDialogRequest>),
     detail::AddBrowseCommand(kFileKind), true);

}  // namespace
}  // namespace DuiLib
