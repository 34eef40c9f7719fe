#include "client/gamesmainwindow/MainWindow.h"

namespace Browser {

// The feedback window lands with its own change.
void CMainWindow::OpenFeedbackWindow() {}

}  // namespace Browser
