#pragma once
// VeskClearCache's window and its cleaning worker. "Clear" starts a worker that ends the client's processes
// and deletes every file below the program folder's "Cache" (links are removed, never followed; folders
// stay), stepping the bar for each. Every click starts another worker.
//
// The window's thread only; workers report by posted messages. Workers still running when the window goes
// are waited for before the program ends (WaitForWorkers).

#include <string>

#include "commlib/HttpThreadBase.h"
#include "platform/duilib/UICommonControls.h"
#include "platform/duilib/WinImplBase.h"

#define WM_CLEAR_CACHE_COUNT (WM_USER + 104)     // wParam: the number of files to delete
#define WM_CLEAR_CACHE_PROGRESS (WM_USER + 105)  // one entry handled
#define WM_CLEAR_CACHE_FINISH (WM_USER + 106)    // cleaning ended

class CClearCacheThread : public CHttpThreadBase {
public:
    // Counted as a running worker from here until it is freed.
    CClearCacheThread(HWND notify, std::wstring cacheFolder);
    ~CClearCacheThread() override;

    // Files below `folder` that open for reading now (none held open elsewhere), links never followed.
    static int CountFolderFiles(const std::wstring& folder);
    // Deletes every file and link below `folder`, posting a step for each to `notify`; folders stay.
    static void DeleteFolderFiles(const std::wstring& folder, HWND notify);

protected:
    void Run() override;

private:
    void ClearCache();

    HWND m_Notify;
    std::wstring m_CacheFolder;
};

class CClearCacheWindow : public DuiLib::WindowImplBase {
public:
    LPCTSTR GetWindowClassName() const override;
    DuiLib::CDuiString GetSkinFolder() override;
    DuiLib::CDuiString GetSkinFile() override;
    void InitWindow() override;
    void Notify(DuiLib::TNotifyUI& msg) override;
    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

    // Blocks until every worker a click started has ended.
    static void WaitForWorkers();

private:
    DuiLib::CProgressUI* m_pProgress = nullptr;
    DuiLib::CLabelUI* m_pInfo = nullptr;
};
