#pragma once
// Shared by the toolkit's tests: a skin folder written by the test, a window that records its
// notifications, and a capture of the toolkit's log lines.

#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/duilib/UIlib.h"
#include "tests/support/LoggerLines.h"
#include "tests/support/TestFiles.h"

namespace duitest {

using namespace DuiLib;

// A skin folder (SkinXml/..., Resource/..., Language/...) that the toolkit reads for the life of the
// object.
class SkinFolder {
public:
    SkinFolder() : m_folder("/tmp/vesk-duilib") {
        CPaintManagerUI::Term();
        CPaintManagerUI::SetResourcePath(WidePath().c_str());
        CResourceManager::GetInstance()->ResetLanguage();
    }
    ~SkinFolder() {
        CPaintManagerUI::Term();
        CResourceManager::GetInstance()->ResetLanguage();
    }

    void Write(const std::string& relative, const std::string& bytes) {
        testsupport::WriteBytes(m_folder.Path() + "/" + relative, bytes);
    }
    const std::string& Path() const { return m_folder.Path(); }
    // The folder's path as the toolkit takes it (the temporary folders are ASCII).
    std::wstring WidePath() const { return std::wstring(m_folder.Path().begin(), m_folder.Path().end()); }

private:
    testsupport::TempFolder m_folder;
};

// The toolkit's logger "DuiLib", made here as the toolkit makes it when it is not there yet, with its sink
// for captures added before main, while no other thread logs (see tests/support/LoggerLines.h).
inline const std::shared_ptr<testsupport::detail::CaptureSinks>& ToolkitCaptures() {
    static const std::shared_ptr<testsupport::detail::CaptureSinks> captures = [] {
        std::shared_ptr<spdlog::logger> logger = spdlog::get("DuiLib");
        if (!logger) {
            logger =
                std::make_shared<spdlog::logger>("DuiLib", std::make_shared<spdlog::sinks::stderr_sink_mt>());
            spdlog::register_logger(logger);
        }
        return testsupport::detail::AddCaptures(*logger);
    }();
    return captures;
}

inline const bool g_ToolkitCapturesInPlace = (ToolkitCaptures(), true);

// The toolkit's log lines while the object lives; other threads may log meanwhile.
class LogCapture : public testsupport::LoggerLines {
public:
    LogCapture() : LoggerLines(ToolkitCaptures()) {}
};

struct Notice {
    std::wstring type;
    std::wstring sender;
    WPARAM wParam;
    LPARAM lParam;
};

// A toolkit window of a skin file that records what it is told. The test owns the object unless
// deleteOnFinal is set.
class RecordingWindow : public WindowImplBase {
public:
    explicit RecordingWindow(std::wstring skinFile, std::wstring className = L"DuiTestWindow")
        : m_skinFile(std::move(skinFile)), m_className(std::move(className)) {}

    CDuiString GetSkinFolder() override { return CDuiString(); }
    CDuiString GetSkinFile() override { return CDuiString(m_skinFile); }
    LPCTSTR GetWindowClassName() const override { return m_className.c_str(); }

    void InitWindow() override {
        ++initCount;
        if (onInit) {
            onInit(this);
        }
    }
    void Notify(TNotifyUI& msg) override {
        notices.push_back(Notice{msg.sType.Str(), msg.pSender ? msg.pSender->GetName().Str() : L"",
                                 msg.wParam, msg.lParam});
        if (onNotify) {
            onNotify(msg);
        }
        WindowImplBase::Notify(msg);
    }
    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override {
        if (onMessage) {
            return onMessage(message, wParam, lParam, bHandled);
        }
        return WindowImplBase::HandleCustomMessage(message, wParam, lParam, bHandled);
    }
    void OnFinalMessage(HWND window) override {
        WindowImplBase::OnFinalMessage(window);
        ++finalCount;
        if (finalFlag) {
            *finalFlag = true;
        }
        if (deleteOnFinal) {
            delete this;
        }
    }

    CPaintManagerUI& Manager() { return m_pm; }
    template <typename T>
    T* Find(const wchar_t* name) {
        return dynamic_cast<T*>(m_pm.FindControl(name));
    }
    // The notices of one type, by sender name.
    std::vector<std::wstring> Senders(const std::wstring& type) const {
        std::vector<std::wstring> senders;
        for (const Notice& notice : notices) {
            if (notice.type == type) {
                senders.push_back(notice.sender);
            }
        }
        return senders;
    }

    std::vector<Notice> notices;
    int initCount = 0;
    int finalCount = 0;
    bool deleteOnFinal = false;
    bool* finalFlag = nullptr;
    std::function<void(RecordingWindow*)> onInit;
    std::function<void(TNotifyUI&)> onNotify;
    std::function<LRESULT(UINT, WPARAM, LPARAM, BOOL&)> onMessage;

private:
    std::wstring m_skinFile;
    std::wstring m_className;
};

// Handles what is queued for the calling thread's windows (posted messages, sent messages) without
// waiting.
inline void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        if (!CPaintManagerUI::TranslateMessage(&msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

}  // namespace duitest
