/*
 * Uploads one picture file to the main site as a base64 form field and tells a window the outcome.
 * Run checks and reads the file under a size cap, posts the image and its file name, and reads a
 * bounded reply. Unless given up on, the reply goes to the login module after the outcome is
 * claimed, then to the window as WM_PICTURE_UPLOADED with m_Upload as wParam. Failures post
 * WM_REQUEST_TIMEOUT with the same wParam, through PostFailure or, on the time-out, TimeoutExit.
 * The time limit grows with the file size, fixed at construction.
 */
#include "client/requests/HttpUploadThread.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "client/requests/RequestMessages.h"
#include "client/requests/WebRequestThread.h"
#include "loghelper/LogHelper.h"
#include "login/LoginFacade.h"
#include "platform/winapi/Paths.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/FileOps.h"
#include "utilitylib/Logger.h"
#include "utilitylib/ResponseParams.h"
#include "utilitylib/ZBase64.h"

namespace {

// A null parent gives null. The static_cast assumes the module registered under that number really
// is a Module.
template <typename Module>
Module* ModuleOf(CFacadeBase* parent, ModuleNumber number) {
    return parent != nullptr ? static_cast<Module*>(parent->GetModule(static_cast<int>(number))) : nullptr;
}

std::string Base64(const std::string& bytes) {
    if (bytes.empty()) {
        return std::string();
    }
    // Output size is four characters per started group of three bytes: 4 bytes give (4 + 2) / 3 *
    // 4 = 8. A negative count from the coder yields an empty text.
    std::vector<char> text((bytes.size() + 2) / 3 * 4);
    CZBase64 coder;
    const int written =
        coder.EncodeBase64(reinterpret_cast<const unsigned char*>(bytes.data()),
                           static_cast<int>(bytes.size()), text.data(), static_cast<int>(text.size()));
    return written < 0 ? std::string() : std::string(text.data(), static_cast<size_t>(written));
}

}  // namespace

CHttpUploadThread::CHttpUploadThread(CFacadeBase* parent, std::wstring filePath, std::wstring address,
                                     HWND window, WPARAM upload, DWORD timeOutMs)
    : m_pParent(parent),
      m_strFilePath(std::move(filePath)),
      m_strUrl(std::move(address)),
      m_hWnd(window),
      m_Upload(upload) {
    // The size is read once, here; a file that changes before Run keeps this limit.
    m_TimeOut = TimeLimitFor(FileOps::GetFileSize(m_strFilePath.c_str()), timeOutMs);
}

DWORD CHttpUploadThread::TimeLimitFor(std::uint64_t pictureBytes, DWORD baseMs) {
    // An infinite base stays infinite instead of being inflated into a finite number.
    if (baseMs == INFINITE) {
        return INFINITE;
    }
    // A larger file is refused before it is sent.
    const std::uint64_t base64Bytes = (std::min<std::uint64_t>(pictureBytes, kMaxPictureBytes) + 2) / 3 * 4;
    // For a 300000-byte picture, base64Bytes is 400000, so the limit is baseMs plus 400000 * 1000
    // / kSlowestLineBytesPerSecond ms. The arithmetic is 64-bit, and the clamp keeps a huge result
    // from landing on INFINITE.
    const std::uint64_t limit = baseMs + base64Bytes * 1000 / kSlowestLineBytesPerSecond;
    return static_cast<DWORD>(std::min<std::uint64_t>(limit, INFINITE - 1));
}

std::wstring CHttpUploadThread::UploadAddress() {
    return MainSiteRoot() + L"/?ct=miniClient&ac=uploadPic";
}

std::wstring CHttpUploadThread::UploadName(const std::wstring& path) {
    const size_t separator = path.find_last_of(L"\\/");
    // "C:\a\b.png" gives "b.png"; a path without any separator is used whole.
    return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

void CHttpUploadThread::TimeoutExit() {
    // Posted directly with PostMessageW, whereas the other failures go through PostResult.
    PostMessageW(m_hWnd, WM_REQUEST_TIMEOUT, m_Upload, 0);
}

void CHttpUploadThread::PostFailure() {
    PostResult(m_hWnd, WM_REQUEST_TIMEOUT, m_Upload, 0);
}

void CHttpUploadThread::Run() {
    // A vanished file fails before any request is made.
    if (FileOps::FileExist(m_strFilePath.c_str()) != 1) {
        VESK_LOG(warn, "Tolvane", "picture upload: the picture is no longer there");
        PostFailure();
        return;
    }
    std::string picture;
    switch (FileOps::ReadRegularFile(m_strFilePath.c_str(), kMaxPictureBytes, picture)) {
        case FileOps::ReadFileResult::kRead:
        case FileOps::ReadFileResult::kCannotOpen:
        case FileOps::ReadFileResult::kReadFailed:
            // A picture that cannot be read goes out empty: the service's answer decides.
            break;
        case FileOps::ReadFileResult::kLink:
        case FileOps::ReadFileResult::kNotRegular:
        case FileOps::ReadFileResult::kTooLarge:
            VESK_LOG(warn, "Tolvane",
                     "picture upload: the picture is a link, not a plain file, or too large");
            PostFailure();
            return;
    }
    try {
        // An empty picture encodes to an empty image field.
        const std::string image = Base64(picture);
        m_HttpClient.AddParam(L"image", CCharacterConversion::GetUnicodeFromeUtf8(image), 0);
        m_HttpClient.AddParam(L"name", UploadName(m_strFilePath), 0);
        m_HttpClient.BeginPost(m_strUrl, FALSE);
        FinishPost(kPostStepBytes);
        const std::string read = ReadReply(kReadLimit);
        // Once given up on, nothing is stored and nothing is posted.
        if (IsGivenUp()) {
            return;
        }
        // An empty reply is reported like any other failure.
        if (read.empty()) {
            PostFailure();
            return;
        }
        // The reply is text: it ends at the first NUL, if any.
        const std::string reply(read.c_str());
        // Without a login module, the reply is posted without this claim.
        if (auto* login = ModuleOf<CLoginFacade>(m_pParent, ModuleNumber::kLoginFacade)) {
            if (!ClaimOutcome()) {
                return;
            }
            CResponseParams stored(reply.c_str());
            login->SetHttpResponse(&stored);
        }
        // The reply's copy travels with the message; a failed post is only logged.
        if (!PostResult(m_hWnd, WM_PICTURE_UPLOADED, m_Upload, std::make_unique<std::string>(reply))) {
            VESK_LOG(debug, "Tolvane", "picture upload: the window is gone");
        }
    } catch (const std::exception& error) {
        // An exception after the give-up reports nothing, so the time-out's message stays the only
        // one.
        if (IsGivenUp()) {
            return;
        }
        if (auto* logHelper = ModuleOf<CLogHelper>(m_pParent, ModuleNumber::kLogHelper)) {
            logHelper->Error(L"CHttpUpload::Run()", L"%s",
                             CCharacterConversion::GetUnicodeFromeUtf8(error.what()).c_str());
        }
        PostFailure();
    }
}
