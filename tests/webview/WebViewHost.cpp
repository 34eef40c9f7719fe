// The web view's test host: a toolkit window with a view, loading the address of its command line and
// printing the view's events, one a line, until the window is closed (or, with --exit-after-load, until the
// first load ends). Started with VESK_AUTOMATION=SOCKET it is driven and pictured like any toolkit program.
//
//   WebViewHost [--data FOLDER] [--user-agent TEXT] [--exit-after-load] ADDRESS
//
// Exit status: 0; 2 for wrong arguments; 3 when no view can be made (no display).
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/duilib/UIlib.h"
#include "platform/webview/WebView.h"
#include "tests/support/TestFiles.h"

using namespace DuiLib;

namespace {

// The view is placed at 0,40, below the 40-pixel top row, in InitWindow and kept there on WM_SIZE;
// the empty "page" control is the space the view covers.
const char kSkin[] = R"(<Window size="800,600" caption="0,0,0,40">
  <VerticalLayout name="root" bkcolor="#FF232323">
    <HorizontalLayout height="40" bkcolor="#FF303030" inset="12,0,12,0">
      <Label name="title" text="Web view host" textcolor="#FFFFFFFF"/>
      <Button name="closebtn" width="60" text="Close" textcolor="#FFFFFFFF" bkcolor="#FFDE3F05"/>
    </HorizontalLayout>
    <Control name="page"/>
  </VerticalLayout>
</Window>)";

// Page texts are printed on one line each, with control characters shown as '?'.
std::string OneLine(const std::string& text) {
    // Every byte below 0x20, tab and newline included, becomes '?'. Bytes of 0x7F and above, such
    // as UTF-8 sequences, are kept, so "a\tb" prints as "a?b".
    std::string line = text;
    for (char& ch : line) {
        if (static_cast<unsigned char>(ch) < 0x20) {
            ch = '?';
        }
    }
    return line;
}

// Gives the name printed after "failed"; kOther, and any value not listed, prints "other".
const char* KindName(webview::NetworkError kind) {
    switch (kind) {
        case webview::NetworkError::kRefused:
            return "refused";
        case webview::NetworkError::kUnknownHost:
            return "unknown-host";
        case webview::NetworkError::kTimedOut:
            return "timed-out";
        case webview::NetworkError::kBlockedPort:
            return "blocked-port";
        case webview::NetworkError::kCancelled:
            return "cancelled";
        case webview::NetworkError::kDownload:
            return "download";
        case webview::NetworkError::kCertificate:
            return "certificate";
        case webview::NetworkError::kRefusedScheme:
            return "refused-scheme";
        case webview::NetworkError::kOther:
            break;
    }
    return "other";
}

class HostWindow : public WindowImplBase, public webview::WebViewObserver {
public:
    HostWindow(std::string address, webview::WebView::Options options, std::string dataFolder,
               bool exitAfterLoad)
        : m_address(std::move(address)),
          m_options(std::move(options)),
          m_dataFolder(std::move(dataFolder)),
          m_exitAfterLoad(exitAfterLoad) {}

    CDuiString GetSkinFolder() override { return CDuiString(); }
    CDuiString GetSkinFile() override { return CDuiString(L"SkinXml/Host/Host.xml"); }
    LPCTSTR GetWindowClassName() const override { return L"WebViewHost"; }

    // The context uses the folder given with --data, which is empty when none is given. If the
    // context or the view cannot be made, the host prints "error no-view", marks itself failed and
    // posts a quit, and main turns this into exit status 3.
    void InitWindow() override {
        webview::WebContext::Options contextOptions;
        contextOptions.dataFolder = m_dataFolder;
        m_context = webview::WebContext::Create(contextOptions);
        webview::CreateError error = webview::CreateError::kNone;
        // The view starts below the 40-pixel bar of the 800x600 skin.
        m_view = m_context ? webview::WebView::Create(GetHWND(), RECT{0, 40, 800, 600}, m_context, this,
                                                      m_options, &error)
                           : nullptr;
        if (!m_view) {
            std::printf("error no-view\n");
            std::fflush(stdout);
            m_failed = true;
            PostQuitMessage(0);
            return;
        }
        m_view->Load(m_address);
    }
    // Releases the view before the context it was made with, then ends the message loop.
    void OnFinalMessage(HWND window) override {
        WindowImplBase::OnFinalMessage(window);
        m_view.reset();
        m_context.reset();
        PostQuitMessage(0);
    }
    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) override {
        // On every resize the view is stretched to fill the client area below the bar.
        if (message == WM_SIZE && m_view) {
            RECT client{0, 0, 0, 0};
            GetClientRect(GetHWND(), &client);
            m_view->SetRect(RECT{0, 40, client.right, client.bottom});
        }
        return WindowImplBase::HandleCustomMessage(message, wParam, lParam, handled);
    }
    bool Failed() const { return m_failed; }

    void OnLoadStarted(webview::WebView&) override { Print("started"); }
    void OnAddressChanged(webview::WebView&, const std::string& address) override {
        Print("address " + address);
    }
    void OnTitleChanged(webview::WebView&, const std::string& title) override { Print("title " + title); }
    void OnLoadFinished(webview::WebView&) override {
        Print("finished");
        Ended();
    }
    void OnLoadFailed(webview::WebView&, const webview::LoadError& error) override {
        Print(std::string("failed ") + KindName(error.kind) + " " + error.address);
        Ended();
    }
    void OnPageMessage(webview::WebView&, const webview::PageMessage& message,
                       webview::PageReply reply) override {
        // Each page message is printed with its frame's address and answered with "received".
        Print("message " + message.frameAddress + " " + message.text);
        reply.Resolve("received");
    }
    webview::NewWindow OnNewWindowRequest(webview::WebView&, const std::string& address) override {
        Print("new-window " + address);
        // Requests for new windows are only reported, never opened.
        return webview::NewWindow::kRefuse;
    }
    void OnPageCrashed(webview::WebView&) override { Print("crashed"); }

private:
    void Print(const std::string& line) {
        std::printf("%s\n", OneLine(line).c_str());
        std::fflush(stdout);
    }
    // With --exit-after-load, the first load that finishes or fails closes the window, and
    // OnFinalMessage then ends the loop.
    void Ended() {
        if (m_exitAfterLoad) {
            Close();
        }
    }

    std::string m_address;
    webview::WebView::Options m_options;
    std::string m_dataFolder;
    bool m_exitAfterLoad;
    bool m_failed = false;
    std::shared_ptr<webview::WebContext> m_context;
    std::unique_ptr<webview::WebView> m_view;
};

}  // namespace

int main(int argc, char** argv) {
    std::string address;
    std::string dataFolder;
    webview::WebView::Options options;
    bool exitAfterLoad = false;
    // --data and --user-agent take the next argument, and a single address is taken. Any other
    // argument clears the address and stops the scan, so usage is printed and 2 is returned: a
    // second address, an unknown flag, or a flag missing its value.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--data" && i + 1 < argc) {
            dataFolder = argv[++i];
        } else if (argument == "--user-agent" && i + 1 < argc) {
            options.userAgent = argv[++i];
        } else if (argument == "--exit-after-load") {
            exitAfterLoad = true;
        } else if (address.empty() && argument.rfind("--", 0) != 0) {
            address = argument;
        } else {
            address.clear();
            break;
        }
    }
    if (address.empty()) {
        std::fprintf(stderr,
                     "usage: WebViewHost [--data FOLDER] [--user-agent TEXT] [--exit-after-load] ADDRESS\n");
        return 2;
    }
    // The skin is written to a temporary folder, which becomes the resource path before the window
    // loads Host.xml.
    testsupport::TempFolder skin("/tmp/vesk-webview-host");
    testsupport::WriteBytes(skin.Path() + "/SkinXml/Host/Host.xml", kSkin);
    CPaintManagerUI::SetResourcePath(std::wstring(skin.Path().begin(), skin.Path().end()).c_str());
    HostWindow window(address, options, dataFolder, exitAfterLoad);
    // InitWindow runs during Create; a window that cannot be made at all prints "error no-window"
    // and exits with 3.
    if (!window.Create(nullptr, L"Web view host", WS_POPUP | WS_VISIBLE, 0)) {
        std::printf("error no-window\n");
        return 3;
    }
    // When InitWindow failed, the message loop is skipped and the failure gives exit status 3.
    if (!window.Failed()) {
        window.CenterWindow();
        CPaintManagerUI::MessageLoop();
    }
    return window.Failed() ? 3 : 0;
}
