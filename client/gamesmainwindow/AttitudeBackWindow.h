#pragma once
// CAttitudeBackWindow: the feedback window ("Feedback", skin AttitudeBackWindow.xml of the GamesMainWindow
// skin folder). The user writes a comment (at most 400 characters) and a way to be reached, attaches up to
// three pictures of at most 2 MiB, and submits; the comment goes out by CAttitudeBackThread with the
// pictures' addresses, which each picture's upload (CHttpUploadThread, started as soon as the picture is
// chosen) brought back.
//
// Pictures fill the places "pictureone", "picturetwo", "picturethree" from the first, without gaps; each
// place's user data is its picture's address once uploaded. Every upload carries a number of its own, and
// its one answer (uploaded, or failed) goes to the place that still holds that number: the answer of a
// picture removed while it was uploading is dropped, so the count stays within 0 to 3. A picture fails when
// its upload fails or times out, when the service refuses it, or when the address it answers is no usable
// text (empty, or not UTF-8): its place is emptied, the failure mark shown and both buttons enabled.
// The window reads its own upload's reply from the message, not the login facade's stored reply, which
// another request may have replaced meanwhile.
//
// A comment goes out once per click: from the click until its one answer (taken, refused, or not sent) the
// submit button is disabled and shows that it is sending, and nothing enables it before then.
//
// Message boxes need the message box facade (module 2): without it the size box is not shown, the comment is
// sent unchecked, and the reply boxes and operation log are left out.
//
// The object is the caller's: ShowOver creates the window, runs it modally and returns; the caller deletes
// the object afterwards. Threads that answer after the window is gone post to a window that no longer
// exists, which drops the message. UI thread only; the dialogs and boxes block in modal loops.

#include <string>

#include "commlib/FacadeBase.h"
#include "platform/duilib/UIlib.h"

class CAttitudeBackWindow : public DuiLib::WindowImplBase {
public:
    static constexpr int kMaxPictures = 3;
    static constexpr unsigned long long kMaxPictureBytes = 2097152;
    static constexpr int kMaxCommentChars = 400;

    // `parent`: the root facade (not owned); the login, message box and user-operation log facades are asked
    // of it when needed. The picture count starts at 0.
    explicit CAttitudeBackWindow(CFacadeBase* parent);
    ~CAttitudeBackWindow() override;

    // The main menu's feedback command: when the games main facade (module 4) holds no open feedback window,
    // makes one, records it there, shows it over `owner` until it closes, then deletes it and clears the
    // record. Does nothing without the games main facade or while one is open (a command that arrives
    // through the modal loop of the open one). Blocks in the modal loop.
    static void OpenFor(CFacadeBase* parent, HWND owner);

    // Creates the window owned by `owner` with the caption "Feedback", centres it and runs it modally; the
    // modal loop's result (1 after a confirmed success, 0 when the window could not be made).
    UINT ShowOver(HWND owner);

    int GetPictureCount() const { return m_nPictureCount; }

    LPCTSTR GetWindowClassName() const override;  // "CAttitudeBackWindow"
    DuiLib::CDuiString GetSkinFile() override;
    DuiLib::CDuiString GetSkinFolder() override;
    void InitWindow() override;
    void Notify(DuiLib::TNotifyUI& msg) override;
    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

    // The comment request's picture JSON for the addresses in place order: {"1":first,...} written by the
    // JSON writer; empty for none. Pure.
    static std::wstring PictureJson(const std::wstring* addresses, int count);

private:
    struct Place {
        DuiLib::CControlUI* layout = nullptr;
        DuiLib::CControlUI* image = nullptr;
        std::wstring file;     // the chosen picture, shown as the image's background
        std::wstring address;  // the picture's address once uploaded (also the layout's user data)
        WPARAM upload = 0;     // the number of the upload still under way, 0 when none
    };

    DuiLib::CControlUI* Find(const wchar_t* name);
    void OnUploadClick();
    void OnSubmitClick();
    // The file dialog of pictures; true with the chosen path.
    bool ChooseFile(std::wstring& path);
    // The place that waits for the upload `upload`, or -1.
    int PlaceOfUpload(WPARAM upload) const;
    void OnPictureUploaded(WPARAM upload, const std::string& reply);
    void OnUploadFailed(WPARAM upload);
    // Empties the place, moving the later pictures one place down; the count drops by one.
    void RemovePlace(int index);
    void ShowPlace(int index);
    // "uploadbtn" back to its text and enabled while fewer than three pictures are held; with `submit`,
    // "sunmitbtn" enabled too unless a comment is under way.
    void RestoreButtons(bool submit);
    bool UploadUnderWay() const;
    // The comment's answer came: "sunmitbtn" back to its text, enabled unless an upload is under way.
    void EndSubmit();
    void ShowUploadResult(bool success);
    // A modal box of the message box facade over this window; 0 without the facade.
    int ShowBox(int type, const wchar_t* titleId, const std::wstring& content);
    void SendOperateLog(bool success, const wchar_t* textId);

    CFacadeBase* m_pParent;
    DuiLib::CControlUI* m_pTitle = nullptr;
    DuiLib::CControlUI* m_pAttachments = nullptr;
    DuiLib::CControlUI* m_pNotes = nullptr;
    DuiLib::CRichEditUI* m_pContent = nullptr;
    DuiLib::CControlUI* m_pTextCount = nullptr;
    DuiLib::CEditUI* m_pEmail = nullptr;
    DuiLib::CControlUI* m_pUploadBtn = nullptr;
    DuiLib::CControlUI* m_pSubmitBtn = nullptr;
    DuiLib::CControlUI* m_pUploadResult = nullptr;
    Place m_Places[kMaxPictures];
    int m_nPictureCount = 0;
    WPARAM m_nLastUpload = 0;
    bool m_bSubmitting = false;
};
