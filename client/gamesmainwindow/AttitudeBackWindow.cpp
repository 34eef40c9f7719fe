/*
 * The feedback window collects a comment, a contact address and up to kMaxPictures pictures, and
 * uploads each picture on its own request as soon as it is chosen. It then posts the comment
 * together with the addresses of the finished uploads. Slots 0 to m_nPictureCount-1 of m_Places
 * hold, in order, each picture's file, its address once uploaded, and the id of its pending upload
 * (0 when none). Request results come back as window messages that are matched to a slot by that
 * id, so the late answer of a removed picture is dropped. OpenFor registers the window with the
 * games facade while it runs modally and refuses to open a second one.
 */
#include "client/gamesmainwindow/AttitudeBackWindow.h"

#include <sys/stat.h>

#include <memory>
#include <vector>

#include "client/app/GamesMainFacade.h"
#include "client/gamesmainwindow/AttitudeBackThread.h"
#include "client/requests/HttpUploadThread.h"
#include "client/requests/RequestMessages.h"
#include "login/LoginFacade.h"
#include "messagebox/MessageBoxFacade.h"
#include "operatelog/UserOperateLogFacade.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/FileDialog.h"
#include "platform/winapi/Paths.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/JsonRead.h"
#include "utilitylib/Logger.h"
#include "utilitylib/ResponseParams.h"

using namespace DuiLib;

namespace {

constexpr wchar_t kSkinFile[] = L"SkinXml/GamesMainWindow/AttitudeBackWindow.xml";
constexpr wchar_t kUploadSuccessMark[] = L"Resource/GamesMainWindow/uploadsuccess.png";
constexpr wchar_t kUploadFailMark[] = L"Resource/GamesMainWindow/uploadfail.png";
// The patterns of the picture dialog's one filter; its label is a language text.
constexpr wchar_t kPicturePatterns[] = L"*.jpg;*.png;";
constexpr DWORD kFileNameChars = 260;
// The window's styles as the main window makes it: an overlapped window, visible; a raised edge.
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
constexpr DWORD kWindowExStyle = WS_EX_WINDOWEDGE;
// The user-operation log's category and operation of feedback.
constexpr int kOperateLogFeedback = 11;
constexpr int kOperateFeedback = 5;

// The skin names of each slot's layout, image and remove button, indexed by slot.
const wchar_t* const kPlaceNames[CAttitudeBackWindow::kMaxPictures] = {L"pictureone", L"picturetwo",
                                                                       L"picturethree"};
const wchar_t* const kImageNames[CAttitudeBackWindow::kMaxPictures] = {L"imageone", L"imagetwo",
                                                                       L"imagethree"};
const wchar_t* const kRemoveNames[CAttitudeBackWindow::kMaxPictures] = {L"pictureonebtn", L"picturetwobtn",
                                                                        L"picturethreebtn"};

// Falls back to the id itself when the resource manager has no text for it, so a missing entry
// shows its id rather than nothing.
std::wstring Text(const wchar_t* id) {
    LPCTSTR text = CResourceManager::GetInstance()->GetText(id);
    return text ? std::wstring(text) : std::wstring(id);
}

// A null parent gives null. The cast is unchecked, so the caller must name the module type that
// belongs to the number.
template <typename Module>
Module* ModuleOf(CFacadeBase* parent, ModuleNumber number) {
    return parent ? static_cast<Module*>(parent->GetModule(static_cast<int>(number))) : nullptr;
}

// Checks each multi-byte sequence: its lead byte, its continuation bytes and the decoded value.
// For example, 0xC3 0xA9 gives length 2 and code 0x03, then (0x03<<6)|0x29 = 0xE9, which is at
// least 0x80 and so is accepted. The overlong 0xC0 0x80 decodes to 0 and is rejected. An empty
// string is accepted.
bool IsUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        unsigned long code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is rejected.
        if (i + length > text.size()) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values beyond the code space are no UTF-8.
        static const unsigned long kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// The file's size in 64 bits (a size above 4 GiB must not wrap below the limit); false when it has none.
bool FileSize(const std::wstring& path, unsigned long long& size) {
    // The path is converted to the native form for stat. A directory counts as having no size.
    struct stat status {};
    if (::stat(winapi::ToNativePath(path).c_str(), &status) != 0 || S_ISDIR(status.st_mode)) {
        return false;
    }
    size = static_cast<unsigned long long>(status.st_size);
    return true;
}

}  // namespace

CAttitudeBackWindow::CAttitudeBackWindow(CFacadeBase* parent) : m_pParent(parent) {}

CAttitudeBackWindow::~CAttitudeBackWindow() = default;

// Does nothing without the games facade or while a feedback window is already registered. The
// unique_ptr owns the window, so it is destroyed when OpenFor returns, after the facade's pointer
// to it has been cleared.
void CAttitudeBackWindow::OpenFor(CFacadeBase* parent, HWND owner) {
    auto* games = ModuleOf<CGamesMainFacade>(parent, ModuleNumber::kGamesMainFacade);
    if (!games || games->GetAttitudeBackWindow()) {
        return;
    }
    auto window = std::make_unique<CAttitudeBackWindow>(parent);
    games->SetAttitudeBackWindow(window.get());
    window->ShowOver(owner);
    games->SetAttitudeBackWindow(nullptr);
}

// Returns the modal result, or 0 when the window could not be created.
UINT CAttitudeBackWindow::ShowOver(HWND owner) {
    if (!Create(owner, L"Feedback", kWindowStyle, kWindowExStyle, 0, 0, 0, 0)) {
        VESK_LOG(err, "Tolvane", "the feedback window could not be created");
        return 0;
    }
    CenterWindow();
    return ShowModal();
}

LPCTSTR CAttitudeBackWindow::GetWindowClassName() const {
    return L"CAttitudeBackWindow";
}

CDuiString CAttitudeBackWindow::GetSkinFile() {
    return kSkinFile;
}

CDuiString CAttitudeBackWindow::GetSkinFolder() {
    return L"";
}

// Logs each control missing from the skin. Callers keep the null and check every pointer before
// using it.
CControlUI* CAttitudeBackWindow::Find(const wchar_t* name) {
    CControlUI* control = m_pm.FindControl(name);
    if (!control) {
        VESK_LOG(warn, "Tolvane", "the feedback window's skin has no control {}", winapi::WideToUtf8(name));
    }
    return control;
}

void CAttitudeBackWindow::InitWindow() {
    m_pTitle = Find(L"textTitle");
    m_pAttachments = Find(L"attachmentsLb");
    m_pNotes = Find(L"notesLb");
    CControlUI* content = Find(L"attitudecontent");
    // GetInterface gives null when the control is not of that kind, which leaves m_pContent null.
    m_pContent = content ? static_cast<CRichEditUI*>(content->GetInterface(DUI_CTR_RICHEDIT)) : nullptr;
    m_pTextCount = Find(L"textcount");
    CControlUI* email = Find(L"freedemail");
    m_pEmail = email ? static_cast<CEditUI*>(email->GetInterface(DUI_CTR_EDIT)) : nullptr;
    m_pUploadBtn = Find(L"uploadbtn");
    m_pSubmitBtn = Find(L"sunmitbtn");
    // Every picture slot starts hidden. ShowPlace shows a slot once a picture fills it.
    for (int i = 0; i < kMaxPictures; ++i) {
        m_Places[i].layout = Find(kPlaceNames[i]);
        m_Places[i].image = Find(kImageNames[i]);
        if (m_Places[i].layout) {
            m_Places[i].layout->SetVisible(false);
        }
    }
    m_pUploadResult = Find(L"uploadresult");
    // The prompt text acts as a placeholder. Notify clears it on focus, and OnSubmitClick treats
    // it as empty.
    if (m_pContent) {
        m_pContent->SetText(Text(L"id_share_feedback_with_us").c_str());
        m_pContent->SetLimitText(kMaxCommentChars);
    }
}

void CAttitudeBackWindow::Notify(TNotifyUI& msg) {
    if (!msg.pSender) {
        WindowImplBase::Notify(msg);
        return;
    }
    const std::wstring name = msg.pSender->GetName().GetData();
    if (msg.sType == DUI_MSGTYPE_SETFOCUS) {
        // The field is cleared only while it still holds the prompt, so the player's own text
        // survives a later focus.
        if (msg.pSender == m_pContent &&
            m_pContent->GetText().GetData() == Text(L"id_share_feedback_with_us")) {
            m_pContent->SetText(L"");
        } else if (msg.pSender == m_pEmail &&
                   m_pEmail->GetText().GetData() == Text(L"id_leave_email_response")) {
            m_pEmail->SetText(L"");
        }
    } else if (msg.sType == DUI_MSGTYPE_TEXTCHANGED) {
        // The counter shows the length over the limit, for example "12/" followed by
        // kMaxCommentChars. It changes only while the field has focus.
        if (msg.pSender == m_pContent && m_pContent->IsFocused() && m_pTextCount) {
            const std::wstring count =
                std::to_wstring(m_pContent->GetText().GetLength()) + L"/" + std::to_wstring(kMaxCommentChars);
            m_pTextCount->SetText(count.c_str());
        }
    } else if (msg.sType == DUI_MSGTYPE_CLICK) {
        if (msg.pSender == m_pUploadBtn) {
            OnUploadClick();
        } else if (msg.pSender == m_pSubmitBtn) {
            OnSubmitClick();
        } else {
            // A remove button is found by name. A slot at or beyond m_nPictureCount is hidden, so
            // its click is ignored.
            for (int i = 0; i < kMaxPictures; ++i) {
                if (name == kRemoveNames[i]) {
                    if (i < m_nPictureCount) {
                        RemovePlace(i);
                        // No upload left under way: the buttons need not wait for one any more.
                        RestoreButtons(!UploadUnderWay());
                    }
                    break;
                }
            }
        }
    }
    // Every notification also reaches the base class, including the ones handled above.
    WindowImplBase::Notify(msg);
}

LRESULT CAttitudeBackWindow::HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    try {
        switch (message) {
            case WM_PICTURE_UPLOADED: {
                // Taking ownership of the posted reply frees it on every path, including an
                // exception. A null lParam reads as an empty reply.
                std::unique_ptr<std::string> reply(reinterpret_cast<std::string*>(lParam));
                bHandled = TRUE;
                OnPictureUploaded(wParam, reply ? *reply : std::string());
                return 0;
            }
            case WM_REQUEST_TIMEOUT:
                bHandled = TRUE;
                // An upload's time-out is handled like a failed upload. wParam carries the
                // upload's id.
                OnUploadFailed(wParam);
                return 0;
            case WM_FEEDBACK_SUBMITTED:
                bHandled = TRUE;
                EndSubmit();
                SendOperateLog(true, L"id_feedback_success");
                // The success box is shown only with the message-box facade, and the window closes
                // with result 1 only when the player confirms it. Without that facade the window
                // stays open.
                if (ModuleOf<CMessageBoxFacade>(m_pParent, ModuleNumber::kMessageBoxFacade) &&
                    ShowBox(MESSAGEBOX_SUCCESS, L"id_feedback", Text(L"id_feedback_submit")) ==
                        MESSAGEBOX_RESULT_OK) {
                    Close(1);
                }
                return 0;
            case WM_FEEDBACK_FAILED: {
                // Takes ownership of the heap text posted with the failure. A null wParam shows
                // the default failure text.
                std::unique_ptr<std::wstring> text(reinterpret_cast<std::wstring*>(wParam));
                bHandled = TRUE;
                EndSubmit();
                SendOperateLog(false, L"id_feedback_failure");
                // Without a reply (the request timed out) there are no words of the service's to show.
                ShowBox(MESSAGEBOX_ERROR, L"id_error", text ? *text : Text(L"id_feedback_failure"));
                return 0;
            }
            default:
                break;
        }
    } catch (const std::exception& error) {
        VESK_LOG(err, "Tolvane", "Catch Error: CAttitudeBackWindow::HandleCustomMessage {}", error.what());
    }
    return 0;
}

bool CAttitudeBackWindow::ChooseFile(std::wstring& path) {
    // The dialog writes the chosen path into this buffer, limited to kFileNameChars characters
    // including its NUL.
    std::vector<wchar_t> buffer(kFileNameChars, L'\0');
    // The label and the patterns, each ended by a NUL, the list by a second one.
    std::wstring filter = Text(L"id_picture_files");
    filter += L'\0';
    filter += kPicturePatterns;
    // The terminator of the string itself, after this NUL, is the list's second NUL.
    filter += L'\0';
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = m_hWnd;
    dialog.lpstrFilter = filter.c_str();
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = kFileNameChars;
    dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
    // False when the player cancels or the dialog fails.
    if (!GetOpenFileNameW(&dialog)) {
        return false;
    }
    path = buffer.data();
    return !path.empty();
}

void CAttitudeBackWindow::OnUploadClick() {
    // With every slot full, the click does nothing.
    if (m_nPictureCount >= kMaxPictures) {
        return;
    }
    std::wstring path;
    if (!ChooseFile(path)) {
        return;
    }
    // Both buttons are disabled before the size check. Every later path either restores them here
    // or leaves them to the upload's answer.
    if (m_pUploadBtn) {
        m_pUploadBtn->SetText((Text(L"id_upload_file_upper") + L"...").c_str());
        m_pUploadBtn->SetEnabled(false);
    }
    if (m_pSubmitBtn) {
        m_pSubmitBtn->SetEnabled(false);
    }
    unsigned long long size = 0;
    // A file that cannot be sized counts as too large. The buttons are restored at once, because
    // no slot was taken.
    if (!FileSize(path, size) || size > kMaxPictureBytes) {
        ShowBox(MESSAGEBOX_ERROR, L"id_note", Text(L"id_feedback_file_size_tips"));
        RestoreButtons(true);
        return;
    }
    // The picture takes the next free slot. Its upload gets the next counter value, so the answer
    // to a removed picture cannot match the one that takes its place.
    Place& place = m_Places[m_nPictureCount++];
    place.file = path;
    place.address.clear();
    place.upload = ++m_nLastUpload;
    ShowPlace(m_nPictureCount - 1);
    // The answer comes back to this window as WM_PICTURE_UPLOADED or WM_REQUEST_TIMEOUT, with this
    // id in wParam as HandleCustomMessage reads it.
    auto* upload = new CHttpUploadThread(m_pParent, path, CHttpUploadThread::UploadAddress(), m_hWnd,
                                         place.upload, CHttpUploadThread::kTimeOutMs);
    upload->Start(true);
}

// An id of 0 never matches, so a slot that has finished uploading (upload 0) is never found again.
// Returns -1 when no slot matches.
int CAttitudeBackWindow::PlaceOfUpload(WPARAM upload) const {
    for (int i = 0; i < m_nPictureCount; ++i) {
        if (upload != 0 && m_Places[i].upload == upload) {
            return i;
        }
    }
    return -1;
}

void CAttitudeBackWindow::OnPictureUploaded(WPARAM upload, const std::string& reply) {
    const int index = PlaceOfUpload(upload);
    if (index < 0) {
        VESK_LOG(debug, "Tolvane", "feedback: the answer of a removed picture is dropped");
        return;
    }
    const CResponseParams response(reply.c_str());
    const std::optional<std::string> address =
        response.data.isString() ? jsonread::ToString(response.data) : std::nullopt;
    // The upload counts only when the reply's state is true and its data is a non-empty UTF-8
    // string. Anything else goes down the failure path, which removes the slot.
    if (!response.state || !address || address->empty() || !IsUtf8(*address)) {
        OnUploadFailed(upload);
        return;
    }
    Place& place = m_Places[index];
    place.address = winapi::Utf8ToWide(*address);
    // Clearing the id marks the slot finished. OnSubmitClick then sends its address, and
    // UploadUnderWay no longer counts it.
    place.upload = 0;
    if (place.layout) {
        place.layout->SetUserData(place.address.c_str());
    }
    ShowUploadResult(true);
    RestoreButtons(true);
}

void CAttitudeBackWindow::OnUploadFailed(WPARAM upload) {
    const int index = PlaceOfUpload(upload);
    if (index < 0) {
        VESK_LOG(debug, "Tolvane", "feedback: the failure of a removed picture is dropped");
        return;
    }
    // A failed picture leaves the list entirely instead of staying behind with no address.
    RemovePlace(index);
    ShowUploadResult(false);
    RestoreButtons(true);
}

// Moves each later slot down by one and shows it again. For example, with 3 pictures, removing
// index 0 copies slots 1 and 2 into 0 and 1, then clears and hides slot 2 and leaves a count of 2.
// Only the file, address and id move; each slot keeps its own controls.
void CAttitudeBackWindow::RemovePlace(int index) {
    if (index < 0 || index >= m_nPictureCount) {
        return;
    }
    for (int i = index; i + 1 < m_nPictureCount; ++i) {
        m_Places[i].file = m_Places[i + 1].file;
        m_Places[i].address = m_Places[i + 1].address;
        m_Places[i].upload = m_Places[i + 1].upload;
        ShowPlace(i);
    }
    Place& last = m_Places[--m_nPictureCount];
    last.file.clear();
    last.address.clear();
    last.upload = 0;
    if (last.layout) {
        last.layout->SetUserData(L"");
        last.layout->SetVisible(false);
    }
    if (last.image) {
        last.image->SetBkImage(L"");
    }
}

// The file itself becomes the image's background. The address, which is empty while uploading,
// becomes the layout's user data.
void CAttitudeBackWindow::ShowPlace(int index) {
    Place& place = m_Places[index];
    if (place.image) {
        place.image->SetBkImage(place.file.c_str());
    }
    if (place.layout) {
        place.layout->SetUserData(place.address.c_str());
        place.layout->SetVisible(true);
    }
}

// Upload is enabled while a slot is free. Submit is enabled only when asked and no submit is in
// progress; this method never disables it.
void CAttitudeBackWindow::RestoreButtons(bool submit) {
    if (m_pUploadBtn) {
        m_pUploadBtn->SetText(Text(L"id_upload_file_upper").c_str());
        m_pUploadBtn->SetEnabled(m_nPictureCount < kMaxPictures);
    }
    if (submit && !m_bSubmitting && m_pSubmitBtn) {
        m_pSubmitBtn->SetEnabled(true);
    }
}

bool CAttitudeBackWindow::UploadUnderWay() const {
    for (int i = 0; i < m_nPictureCount; ++i) {
        if (m_Places[i].upload != 0) {
            return true;
        }
    }
    return false;
}

// Submit stays disabled while any picture is still uploading.
void CAttitudeBackWindow::EndSubmit() {
    m_bSubmitting = false;
    if (m_pSubmitBtn) {
        m_pSubmitBtn->SetText(Text(L"id_submit").c_str());
        m_pSubmitBtn->SetEnabled(!UploadUnderWay());
    }
}

void CAttitudeBackWindow::ShowUploadResult(bool success) {
    if (m_pUploadResult) {
        m_pUploadResult->SetBkImage(success ? kUploadSuccessMark : kUploadFailMark);
        m_pUploadResult->SetVisible(true);
    }
}

// The keys are "1" up to count. For example, two addresses a and b give {"1":"a","2":"b"}. A count
// of 0 gives an empty string, not "{}".
std::wstring CAttitudeBackWindow::PictureJson(const std::wstring* addresses, int count) {
    Json::Value pictures(Json::objectValue);
    for (int i = 0; i < count; ++i) {
        pictures[std::to_string(i + 1)] = winapi::WideToUtf8(addresses[i]);
    }
    if (pictures.empty()) {
        return std::wstring();
    }
    std::string text = jsonread::WriteCompact(pictures);
    // Trailing newlines from the writer are removed so that only the object itself is sent.
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return winapi::Utf8ToWide(text);
}

void CAttitudeBackWindow::OnSubmitClick() {
    if (m_bSubmitting) {
        return;
    }
    // When a field's control is missing, it reads as empty.
    const std::wstring comment = m_pContent ? m_pContent->GetText().GetData() : std::wstring();
    const std::wstring contact = m_pEmail ? m_pEmail->GetText().GetData() : std::wstring();
    auto* login = ModuleOf<CLoginFacade>(m_pParent, ModuleNumber::kLoginFacade);
    const std::wstring userId = login ? login->GetUId() : std::wstring();
    // The emptiness and placeholder check runs only when the message-box facade exists.
    if (ModuleOf<CMessageBoxFacade>(m_pParent, ModuleNumber::kMessageBoxFacade) &&
        (comment.empty() || comment == Text(L"id_share_feedback_with_us") || contact.empty() ||
         contact == Text(L"id_leave_email_response"))) {
        ShowBox(MESSAGEBOX_ERROR, L"id_note", Text(L"id_feedback_cant_empty"));
        return;
    }
    // Only uploaded pictures have an address to send; one still uploading is left out.
    std::wstring addresses[kMaxPictures];
    int uploaded = 0;
    // Finished addresses are packed to the front, so the JSON numbers them without gaps.
    for (int i = 0; i < m_nPictureCount; ++i) {
        if (!m_Places[i].address.empty()) {
            addresses[uploaded++] = m_Places[i].address;
        }
    }
    // The request answers exactly once (also when it cannot start), which ends the wait.
    m_bSubmitting = true;
    if (m_pSubmitBtn) {
        m_pSubmitBtn->SetText((Text(L"id_submit") + L"...").c_str());
        m_pSubmitBtn->SetEnabled(false);
    }
    auto* request = new CAttitudeBackThread(m_pParent, comment, contact, PictureJson(addresses, uploaded),
                                            userId, m_hWnd);
    request->Start(true);
}

// Without the message-box facade, nothing is shown and MESSAGEBOX_RESULT_CLOSED is returned.
int CAttitudeBackWindow::ShowBox(int type, const wchar_t* titleId, const std::wstring& content) {
    auto* boxes = ModuleOf<CMessageBoxFacade>(m_pParent, ModuleNumber::kMessageBoxFacade);
    if (!boxes) {
        return MESSAGEBOX_RESULT_CLOSED;
    }
    return boxes->CreateMessageBoxWindow(static_cast<MessageBoxType>(type), Text(titleId), content, m_hWnd);
}

// An entry is written only when both the message-box facade and the operation-log facade exist.
void CAttitudeBackWindow::SendOperateLog(bool success, const wchar_t* textId) {
    if (!ModuleOf<CMessageBoxFacade>(m_pParent, ModuleNumber::kMessageBoxFacade)) {
        return;
    }
    if (auto* log = ModuleOf<CUserOperateLogFacade>(m_pParent, ModuleNumber::kUserOperateLogFacade)) {
        log->SendOperateLog(kOperateLogFeedback, kOperateFeedback, success, Text(textId).c_str());
    }
}
