#include "client/requests/HttpUploadThread.h"

#include <cstdio>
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

template <typename Module>
Module* ModuleOf(CFacadeBase* parent, ModuleNumber number) {
    return parent != nullptr ? static_cast<Module*>(parent->GetModule(static_cast<int>(number))) : nullptr;
}

// The whole file, or nothing when it cannot be opened or read whole (an empty file reads as nothing too).
std::string ReadWholeFile(const std::wstring& path) {
    std::string bytes;
    FILE* file = std::fopen(winapi::ToNativePath(path).c_str(), "rb");
    if (file == nullptr) {
        return bytes;
    }
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        if (size > 0 && std::fseek(file, 0, SEEK_SET) == 0) {
            bytes.resize(static_cast<size_t>(size));
            if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
                bytes.clear();
            }
        }
    }
    std::fclose(file);
    return bytes;
}

std::string Base64(const std::string& bytes) {
    if (bytes.empty()) {
        return std::string();
    }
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
    m_TimeOut = timeOutMs;
}

std::wstring CHttpUploadThread::UploadAddress() {
    return MainSiteRoot() + L"/?ct=miniClient&ac=uploadPic";
}

std::wstring CHttpUploadThread::UploadName(const std::wstring& path) {
    const size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

void CHttpUploadThread::TimeoutExit() {
    PostMessageW(m_hWnd, WM_REQUEST_TIMEOUT, m_Upload, 0);
}

void CHttpUploadThread::PostFailure() {
    PostResult(m_hWnd, WM_REQUEST_TIMEOUT, m_Upload, 0);
}

void CHttpUploadThread::Run() {
    if (FileOps::FileExist(m_strFilePath.c_str()) != 1) {
        VESK_LOG(warn, "Tolvane", "picture upload: the picture is no longer there");
        PostFailure();
        return;
    }
    try {
        const std::string image = Base64(ReadWholeFile(m_strFilePath));
        m_HttpClient.AddParam(L"image", CCharacterConversion::GetUnicodeFromeUtf8(image), 0);
        m_HttpClient.AddParam(L"name", UploadName(m_strFilePath), 0);
        m_HttpClient.BeginPost(m_strUrl, FALSE);
        FinishPost(kPostStepBytes);
        const std::string read = ReadReply(kReadLimit);
        if (IsGivenUp()) {
            return;
        }
        if (read.empty()) {
            PostFailure();
            return;
        }
        // The reply is text: it ends at the first NUL, if any.
        const std::string reply(read.c_str());
        if (auto* login = ModuleOf<CLoginFacade>(m_pParent, ModuleNumber::kLoginFacade)) {
            if (!ClaimOutcome()) {
                return;
            }
            CResponseParams stored(reply.c_str());
            login->SetHttpResponse(&stored);
        }
        if (!PostResult(m_hWnd, WM_PICTURE_UPLOADED, m_Upload, std::make_unique<std::string>(reply))) {
            VESK_LOG(debug, "Tolvane", "picture upload: the window is gone");
        }
    } catch (const std::exception& error) {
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
