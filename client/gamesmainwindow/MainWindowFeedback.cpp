// The main menu's feedback command: the window comes back into view and the one feedback window opens over
// it, modally (CAttitudeBackWindow::OpenFor keeps the games main facade's record of it).

#include "client/gamesmainwindow/AttitudeBackWindow.h"
#include "client/gamesmainwindow/MainWindow.h"

namespace Browser {

void CMainWindow::OpenFeedbackWindow() {
    RestoreMainWindow();
    CAttitudeBackWindow::OpenFor(m_pParent, m_hWnd);
}

}  // namespace Browser
