// The window of MessageBoxW (platform/winapi/MessageBox.h): a small modal box drawn by the toolkit,
// shown on the desktop and listed and answered by automation like any other toolkit window.

#include <string>
#include <vector>

#include "platform/duilib/Automation.h"
#include "platform/duilib/AutomationServer.h"
#include "platform/duilib/Internal.h"
#include "platform/duilib/UIlib.h"
#include "platform/winapi/MessageBox.h"

namespace DuiLib {
namespace {

// The buttons' names (what automation clicks) and texts, by the ID they answer.
struct ButtonKind {
    int id;
    const wchar_t* name;
    const wchar_t* text;
};
constexpr ButtonKind kButtons[] = {
    {IDOK, L"okbtn", L"OK"},          {IDCANCEL, L"cancelbtn", L"Cancel"}, {IDABORT, L"abortbtn", L"Abort"},
    {IDRETRY, L"retrybtn", L"Retry"}, {IDIGNORE, L"ignorebtn", L"Ignore"}, {IDYES, L"yesbtn", L"Yes"},
    {IDNO, L"nobtn", L"No"},
};

// The icon: a round badge with a sign, in the colour of its kind.
struct IconKind {
    UINT flag;
    const wchar_t* sign;
    const wchar_t* color;
};
constexpr IconKind kIcons[] = {
    {MB_ICONHAND, L"\u00D7", L"#FFD64545"},
    {MB_ICONQUESTION, L"?", L"#FF3A7BD5"},
    {MB_ICONEXCLAMATION, L"!", L"#FFE0A21B"},
    {MB_ICONASTERISK, L"i", L"#FF3A7BD5"},
};

std::wstring Markup(UINT type) {
    std::wstring icon;
    for (const IconKind& kind : kIcons) {
        if ((type & MB_ICONMASK) == kind.flag) {
            icon = std::wstring(
                       L"<Label name=\"icon\" width=\"36\" height=\"36\" padding=\"0,4,0,0\" "
                       L"borderround=\"36,36\" font=\"1\" textcolor=\"#FFFFFFFF\" align=\"center\" "
                       L"valign=\"vcenter\" bkcolor=\"") +
                   kind.color + L"\" text=\"" + kind.sign + L"\"/>";
        }
    }
    std::wstring buttons;
    for (int id : winapi::MessageBoxButtons(type)) {
        for (const ButtonKind& kind : kButtons) {
            if (kind.id == id) {
                buttons += std::wstring(L"<Button name=\"") + kind.name + L"\" text=\"" + kind.text +
                           L"\" width=\"96\" height=\"30\" padding=\"10,0,0,0\" font=\"0\" "
                           L"textcolor=\"#FFFFFFFF\" bkcolor=\"#FF3A3A3A\" hotbkcolor=\"#FF4A4A4A\" "
                           L"bordercolor=\"#FF5A5A5A\" bordersize=\"1\" borderround=\"4,4\"/>";
            }
        }
    }
    const std::wstring close = winapi::MessageBoxCloseAnswer(type)
                                   ? L"<Button name=\"closebtn\" width=\"30\" height=\"30\" text=\"\u00D7\" "
                                     L"font=\"1\" textcolor=\"#FFCFCFCF\" hottextcolor=\"#FFFFFFFF\"/>"
                                   : L"<Control width=\"30\"/>";
    return L"<Window size=\"420,200\" caption=\"0,0,0,36\">"
           L"<Font id=\"0\" name=\"Arial\" size=\"13\" default=\"true\"/>"
           L"<Font id=\"1\" name=\"Arial\" size=\"16\" bold=\"true\"/>"
           L"<VerticalLayout bkcolor=\"#FF232323\" bordercolor=\"#FF3A3A3A\" bordersize=\"1\">"
           L"<HorizontalLayout height=\"36\" bkcolor=\"#FF1D1D1D\" inset=\"16,3,3,3\">"
           L"<Label name=\"caption\" font=\"1\" textcolor=\"#FFFFFFFF\" valign=\"vcenter\"/>" +
           close +
           L"</HorizontalLayout>"
           L"<HorizontalLayout inset=\"20,20,20,10\" childpadding=\"16\">" +
           icon +
           L"<Text name=\"text\" textcolor=\"#FFCFCFCF\" wordbreak=\"true\"/>"
           L"</HorizontalLayout>"
           L"<HorizontalLayout height=\"52\" inset=\"10,10,20,12\"><Control/>" +
           buttons + L"</HorizontalLayout></VerticalLayout></Window>";
}

class CSystemMessageBox : public WindowImplBase {
public:
    CSystemMessageBox(std::wstring text, std::wstring caption, UINT type)
        : m_text(std::move(text)), m_caption(std::move(caption)), m_type(type), m_markup(Markup(type)) {}

    LPCTSTR GetWindowClassName() const override { return L"SystemMessageBox"; }
    CDuiString GetSkinFolder() override { return CDuiString(); }
    CDuiString GetSkinFile() override { return CDuiString(m_markup.c_str()); }

    void InitWindow() override {
        if (CControlUI* caption = m_pm.FindControl(L"caption")) {
            caption->SetText(m_caption.c_str());
        }
        if (CControlUI* text = m_pm.FindControl(L"text")) {
            text->SetText(m_text.c_str());
        }
    }

    void Notify(TNotifyUI& msg) override {
        if (msg.sType == L"click" && msg.pSender) {
            const CDuiString name = msg.pSender->GetName();
            for (const ButtonKind& kind : kButtons) {
                if (name == kind.name) {
                    Close(static_cast<UINT>(kind.id));
                    return;
                }
            }
        }
        WindowImplBase::Notify(msg);
    }

    // A box without a cancelling button cannot be closed; the others close with the set's answer.
    LRESULT OnClose(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override {
        if (wParam == IDCLOSE && !winapi::MessageBoxCloseAnswer(m_type)) {
            bHandled = TRUE;
            return 0;
        }
        return WindowImplBase::OnClose(message, wParam, lParam, bHandled);
    }

    int Run(HWND owner) {
        if (!Create(owner, m_caption.c_str(), WS_POPUP | WS_VISIBLE, 0)) {
            return 0;
        }
        CenterWindow();
        const UINT answer = ShowModal();
        return answer == IDCLOSE ? winapi::MessageBoxCloseAnswer(m_type) : static_cast<int>(answer);
    }

private:
    const std::wstring m_text;
    const std::wstring m_caption;
    const UINT m_type;
    const std::wstring m_markup;
};

int PresentMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    // Someone must be able to answer: a person at the desktop, or automation.
    const bool automation = Automation::StartServerFromEnvironment();
    if (!automation && !detail::CanShowOnDisplay()) {
        return 0;
    }
    // The toolkit drives windows of one thread only: an owner of another thread is not disabled.
    if (owner && GetWindowThreadProcessId(owner, nullptr) != GetCurrentThreadId()) {
        owner = nullptr;
    }
    CSystemMessageBox box(text, caption, type);
    return box.Run(owner);
}

// The toolkit is loaded: message boxes are its windows from now on.
const bool g_presenterSet = (winapi::SetMessageBoxPresenter(PresentMessageBox), true);

}  // namespace
}  // namespace DuiLib
