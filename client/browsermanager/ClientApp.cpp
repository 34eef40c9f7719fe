/*
 * Maps a process's command line to a ClientApp process kind, so each process can hand the engine
 * its matching application.
 */
#include "client/browsermanager/ClientApp.h"

namespace Browser {

ClientApp::ProcessType ClientApp::GetProcessType(CefRefPtr<CefCommandLine> commandLine) {
    if (!commandLine->HasSwitch("type")) {
        return BrowserProcess;
    }
    if (commandLine->GetSwitchValue("type").ToString() == "renderer") {
        return RendererProcess;
    }
    return OtherProcess;
}

}  // namespace Browser
