#pragma once
// CHttpUploadThread: one picture of the feedback window to the web service, POST <site>/?ct=miniClient&ac=
// uploadPic with the form parameters "image" (the file's bytes in Base64) and "name" (the file's name without
// folders), sent in steps of 1024 bytes of form body; no cookie, no signature. The service answers the
// picture's address.
//
// Every upload ends in exactly one message to the window, whose wParam is the upload's number as the
// creator gave it (so that a window can tell which picture an answer belongs to):
//   WM_PICTURE_UPLOADED  lParam a heap std::string with the reply as read (at most 1023 bytes), which the
//                        window deletes; the reply is also stored as the login facade's reply;
//   WM_REQUEST_TIMEOUT   lParam 0: no usable answer: the file is missing, the HTTP client failed (written to
//                        the log helper's exception log, "CHttpUpload::Run()"), the reply was empty, or the
//                        upload outlived its time limit.
// The time limit fits what goes out: the creator's limit for the service's answer, and on top of it the time
// the picture's Base64 text takes over a line of kSlowestLineBytesPerSecond, so that a large picture over a
// slow line is not given up on while it still goes out.
// A file that cannot be read uploads an empty image; the service's answer decides. A picture that is not a
// regular file (a named pipe, a device), is a link, or has grown past kMaxPictureBytes since the window
// looked at it is not sent: WM_REQUEST_TIMEOUT at once. The file is never read past that limit.
//
// The picture is held in memory as bytes and as Base64 text while it goes out; the window limits pictures
// to 2 MiB.
//
// Objects delete themselves: create one with new and call Start(true) as the last use of the pointer.

#include <cstddef>
#include <cstdint>
#include <string>

#include "commlib/FacadeBase.h"
#include "commlib/HttpThreadBase.h"

class CHttpUploadThread : public CHttpThreadBase {
public:
    static constexpr DWORD kTimeOutMs = 30000;
    static constexpr std::size_t kReadLimit = 1023;
    static constexpr DWORD kPostStepBytes = 1024;
    static constexpr std::size_t kMaxPictureBytes = 2097152;
    static constexpr std::uint64_t kSlowestLineBytesPerSecond = 16384;

    // `address`: the full upload address; `upload`: the number the window's messages carry as wParam;
    // `timeOutMs`: the limit for a picture of no size (INFINITE: none), which grows with the picture's size
    // (TimeLimitFor) as the file has it now. Looks at the file's size; does not read it.
    CHttpUploadThread(CFacadeBase* parent, std::wstring filePath, std::wstring address, HWND window,
                      WPARAM upload, DWORD timeOutMs = kTimeOutMs);

    // The time limit in milliseconds of an upload of `pictureBytes` (at most kMaxPictureBytes count):
    // `baseMs` and the time its Base64 text takes at kSlowestLineBytesPerSecond. INFINITE stays so. Pure.
    static DWORD TimeLimitFor(std::uint64_t pictureBytes, DWORD baseMs);

    // The upload address on the main site: <site>/?ct=miniClient&ac=uploadPic.
    static std::wstring UploadAddress();
    // The file's name with its extension, without folders ("\" and "/" both separate). Pure.
    static std::wstring UploadName(const std::wstring& path);

private:
    void Run() override;
    void TimeoutExit() override;
    // Worker thread: the one failure message (unless the outcome went elsewhere already).
    void PostFailure();

    CFacadeBase* m_pParent;
    std::wstring m_strFilePath;
    std::wstring m_strUrl;
    HWND m_hWnd;
    WPARAM m_Upload;
};
