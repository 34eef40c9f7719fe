/*
 * Sets up the updater's process in a fixed order: skin and language texts first, because the
 * window caption and every FormatText need them, then COM, OLE, Winsock and the log helper. It
 * takes the update parameters from a journal or from the command line and runs the progress
 * window's message loop. It then undoes the set-up. Every early failure returns 0, as success
 * does.
 */
#include "updater/UpdaterApp.h"

#include <memory>
#include <string>

#include "loghelper/LogHelper.h"
#include "platform/duilib/UIManager.h"
#include "platform/duilib/UIResourceManager.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Modules.h"
#include "platform/winapi/Ole.h"
#include "platform/winapi/Paths.h"
#include "platform/winapi/Winsock.h"
#include "updater/ProgramLanguage.h"
#include "updater/UnZipUpdate.h"
#include "updater/UpdateProgressWindow.h"
#include "updater/UpdaterLog.h"
#include "updater/VersionParam.h"

namespace {
constexpr WORD kResourceZipId = 142;
}

CProcessApp::CProcessApp(const void* resourceZip, unsigned resourceSize)
    : m_ResourceZip(resourceZip), m_ResourceSize(resourceSize) {}

int CProcessApp::RunApp(const std::wstring& commandLine) {
    if (!LoadProgramSkin(kResourceZipId, m_ResourceZip, m_ResourceSize)) {
        return 0;
    }
    // COM is uninitialised when OLE fails, matching the one call that succeeded.
    if (FAILED(CoInitialize(nullptr))) {
        return 0;
    }
    if (FAILED(OleInitialize(nullptr))) {
        CoUninitialize();
        return 0;
    }
    WSADATA wsa{};
    WSAStartup(MAKEWORD(2, 2), &wsa);
    auto log = std::make_unique<CLogHelper>();
    log->Initialize(nullptr);
    // The log is visible to every thread through UpdaterLog until it is cleared before deletion.
    SetUpdaterLog(log.get());

    UpdateParams params{};
    // An update a kill stopped is finished before anything else, with the versions it was started with.
    UpdateJournal journal;
    const bool finishJournal = UpdateJournal::ReadIn(winapi::ProgramFolder(), journal);
    bool ready = false;
    if (finishJournal) {
        // Both versions must fit the 260-character fields with their terminator before wcscpy.
        if (journal.localVersion.size() < UpdateParams::kChars &&
            journal.updateVersion.size() < UpdateParams::kChars) {
            std::wcscpy(params.LocalVersion, journal.localVersion.c_str());
            std::wcscpy(params.UpdateVersion, journal.updateVersion.c_str());
            ready = true;
        }
    } else {
        ready = CVersionParam(params, commandLine);
    }
    if (!ready) {
        log->Error(L"CProcessApp", L"CVersionParam failed: %s,%s", L"RunApp", commandLine.c_str());
    } else {
        // The window lives on this stack frame until the message loop ends, which PostQuitMessage
        // on WM_DESTROY brings about.
        CUpdateProgressWindow window(&params, finishJournal);
        // The desktop names the window by its caption (in its window list and switcher): a text of the
        // player's language, never the id itself.
        const std::wstring caption =
            DuiLib::CResourceManager::GetInstance()->GetText(L"id_tolvane_client_udate");
        if (window.Create(nullptr, caption.c_str(), 0x81, WS_EX_TOOLWINDOW | WS_EX_WINDOWEDGE) != nullptr) {
            window.CenterWindow();
            window.ShowWindow(true, true);
            DuiLib::CPaintManagerUI::MessageLoop();
        }
    }
    OleUninitialize();
    CoUninitialize();
    // The global pointer is cleared before the helper is freed, so UpdaterLog() never returns a
    // freed log.
    SetUpdaterLog(nullptr);
    log.reset();
    WSACleanup();
    return 0;
}
