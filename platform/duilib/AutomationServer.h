#pragma once
// Automation from outside the process: a Unix socket through which a tool (tools/vesk-ui) or a test lists
// the toolkit's windows and drives them as a person would, with the in-process functions of Automation.h.
//
// The socket
// - Created with mode 0600. A socket file left at the path by a process that is gone is replaced; a path
//   where a server still listens is not taken over, and a path holding anything but a socket is left alone
//   (the start fails). The file is removed when the server stops, and at exit for the server started from
//   the environment, unless another server has replaced it meanwhile.
// - A peer running as another user (SO_PEERCRED) gets {"ok":false,"error":...} and is disconnected.
// - One thread accepts and serves every connection. Requests are served one at a time in the order they
//   arrive; a "wait" does not hold up other connections while it waits.
//
// The protocol: each request is one line of JSON (an object), each answer one line of JSON, in order, on
// the same connection: {"ok":true,...} or {"ok":false,"error":"..."}. Texts are UTF-8. A line longer
// than kLongestRequest bytes is answered with an error and the connection is closed; a line that is not a
// request is answered with an error.
//   {"command":"list"} -> "windows": [{"handle":"0x..","class","caption","visible","modal","enabled",
//        "owner": handle or null, "rect":[left,top,right,bottom]}] in creation order
//   {"command":"dump","window":W} -> "window", "class", "caption", "controls": [{"depth","name","kind",
//        "text","tooltip","enabled","focused","selected","value","rect"}] in layout order
//   {"command":"click"|"close"|"settext"|"type"|"key"|"select"|"hover", "window":W, "control":C,
//        "text":T (settext, type), "key":K (key), "index":N (select), "enter":bool (hover)} -> {"ok":true}
//   {"command":"wait","window":W,"gone":bool,"timeout":ms} -> "window" (the handle; absent with gone)
//        once a window matching W is visible (gone: once none is); an error when the time-out passes
//   {"command":"tray"} -> "icons": [{"window","id","message","tip","infoTitle","info","infoFlags","icon"}],
//        the process's notification-area icons in the order they were added ("message": the callback
//        message; "icon": the icon's resource id, null for none)
//   {"command":"tray","window":W,"id":N,"click":"double"|"right"} -> {"ok":true}: a left double-click or
//        a right button's release over the icon N of window W, posted to W as the shell does
//   {"command":"shot","window":W} -> "window", "width", "height", "png" (the window's picture as PNG, in
//        base64), "unknownGlyphs", "cutTexts" (as Automation::TakePicture counts them)
//   {"command":"script","window":W,"control":C,"text":SCRIPT} -> "result": the script's value as JSON text
//        ("" for undefined), run in the main frame of the page control C holds; an error with the script's
//        error. "dump" also gives "pages": [{"control","address","title","loading","shown","rect"}]: the
//        web pages shown in the window and the controls holding them.
//   {"command":"pid"} -> "pid"
//   {"command":"hotkey","key":K} -> {"ok":true} once the hot key K ("Ctrl+Alt+A") is pressed: the window
//        that registered it gets WM_HOTKEY (an error when none did)
//   Commands a higher library adds (AddCommand) answer with the members their handler gives; the embedded
//   browser's:
//   {"command":"browsers"} -> "browsers": [{"id","address","title","loading","window","parent"}], the open
//        browsers by id ("window": the browser's own child window, "parent": the window hosting it)
//   {"command":"pagetext","id":N} -> "text": the text of browser N's page as a person reads it (by script)
//   {"command":"pageshot","id":N} -> "width", "height", "png" (browser N's page as the engine draws it, PNG
//        in base64)
//   {"command":"navigate","id":N,"url":U} -> {"ok":true} once browser N's main frame started loading U
//        (http and https only), as a page's own navigation would
//   {"command":"quota","id":N,"bytes":B} -> "answer": "granted", "refused" or "no answer": browser N's
//        page asks for B bytes of storage and the browser's request handler decides
//   {"command":"droplink","id":N,"url":U} -> "answer": "loaded" or "refused": the link U dropped on browser
//        N's page, as the browser's drag handler decides
//   The toolkit's folder dialog (SHBrowseForFolderW) adds:
//   {"command":"folder","folder":PATH} -> {"ok":true} once the open folder dialog chose the existing folder
//        PATH (native, or "C:\..." as the client writes it); "cancel" as PATH cancels the dialog; an error
//        when no folder dialog is open or PATH is no folder
// W is a handle as "list" gives it ("0x1f"), a class name (compared without case) or a caption; when several
// windows match, the newest visible one is meant (the newest of all when none is visible).

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/duilib/DuiExport.h"

namespace DuiLib::Automation {

// (Described below; named here for the friend declaration.)
DUILIB_API bool StartServerFromEnvironment();

// Requests longer than this many bytes are refused.
constexpr std::size_t kLongestRequest = 1u << 20;

// One server on one socket path. Start and Stop may be called from any thread, one call at a time; the
// destructor stops the server.
class DUILIB_API AutomationServer {
public:
    AutomationServer();
    ~AutomationServer();
    AutomationServer(const AutomationServer&) = delete;
    AutomationServer& operator=(const AutomationServer&) = delete;

    // Listens on `socketPath` and starts serving; false (logged) when the path cannot be used (too long,
    // a live server there, not a socket, no permission) or this object already serves. Does not block.
    bool Start(const std::string& socketPath);
    // Stops serving, closes every connection and removes the socket file. Blocks until the serving thread
    // has ended, handling messages sent to the calling thread meanwhile (so it may be called on a window's
    // thread); a thread that has not ended after a few seconds is given up on and ends on its own.
    void Stop();
    bool IsRunning() const;

private:
    friend bool StartServerFromEnvironment();
    // At exit: stops serving and removes the socket file, but waits only briefly and never joins, since
    // the serving thread may be waiting on a window thread that ends with the process.
    void StopAtExit();

    struct Shared;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

// A command a higher library adds to the protocol (the toolkit knows nothing of what lies above it).
// `request` is the request line (a JSON object). The handler returns true with the members the answer adds
// to "ok" as a JSON object's text in *answer (empty: none), or false with *error. It runs on the serving
// thread, one request at a time: work on a window's thread is its own to post there and wait for.
using CommandHandler =
    std::function<bool(const std::string& request, std::string* answer, std::string* error)>;
// Any thread: serves `command` with `handler` from now on, for every server; false (nothing changes) for a
// command of the toolkit's own or an empty handler. Adding a command again replaces its handler.
DUILIB_API bool AddCommand(const std::string& command, CommandHandler handler);
DUILIB_API void RemoveCommand(const std::string& command);

// Starts the process's server when the environment variable VESK_AUTOMATION names a socket path, else does
// nothing. Programs of one run share the variable (the client, its updater, the client it starts again): one
// that finds another program listening there listens on the path + "." + its program's file name instead. Idempotent: true while the server runs; after a failed start, later calls return false without
// trying again (until StopServer). Any thread; does not block (beyond waiting for a StopServer running
// on another thread).
DUILIB_API bool StartServerFromEnvironment();
// Stops the server StartServerFromEnvironment started, as AutomationServer::Stop; nothing when none runs.
DUILIB_API void StopServer();

}  // namespace DuiLib::Automation
