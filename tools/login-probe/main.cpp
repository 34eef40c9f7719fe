// login-probe: runs one login request of the client through the real login facade and a message-only
// window, and prints the message the window gets (by name; "no message" after 30 s) and what the window
// would read from it. Secrets (passwords, codes, auths, tokens, cookie values) are never printed.
//
//   login-probe [--deployment FILE] login ACCOUNT PASSWORD [SESSION CODE] [--mode 1]
//   login-probe [--deployment FILE] captcha
//   login-probe [--deployment FILE] log UID USERID
//   login-probe [--deployment FILE] token TOKEN
//   login-probe [--deployment FILE] stored FILE
//
// The addresses come from Deployment.ini of this program's folder, or from FILE. Every line of the probe
// starts with "[login-probe] ", so that what the libraries print stays apart. Exit code 0 when a message
// came, 1 when none came, 2 for a wrong command line or settings that cannot be read.

#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "commlib/FacadeBase.h"
#include "loghelper/LogHelper.h"
#include "login/LocalDataLogin.h"
#include "login/LoginFacade.h"
#include "login/LoginMessages.h"
#include "login/LoginRequests.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Messages.h"
#include "platform/winapi/Paths.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/JsonRead.h"
#include "utilitylib/KivConfig.h"

namespace {

constexpr char kPrefix[] = "[login-probe] ";
// Used twice: as the timer that ends the message loop, and as the longest wait for the request
// objects to end afterwards, so a silent run can take up to about 60 s.
constexpr UINT kWaitMs = 30000;
// The only timer of the probe's window; Procedure tells it apart from other WM_TIMER messages by
// this id.
constexpr UINT_PTR kTimerId = 1;
// Exit codes: a message came; none came within kWaitMs; or the command line or settings were
// unusable, which also covers any std::exception that leaves Run.
constexpr int kExitHeard = 0;
constexpr int kExitSilent = 1;
constexpr int kExitUsage = 2;
constexpr wchar_t kClassName[] = L"VeskLoginProbe";

// std::endl flushes after each line, so the probe's lines keep their place among the other output.
void Say(const std::string& line) {
    std::cout << kPrefix << line << std::endl;
}

std::string Narrow(const std::wstring& text) {
    return winapi::WideToUtf8(text);
}

std::wstring Wide(const std::string& text) {
    return winapi::Utf8ToWide(text);
}

// Writes the problem and both usage forms to standard error and yields kExitUsage, so each caller
// can return it directly.
int Usage(const std::string& problem) {
    std::cerr << kPrefix << problem << "\n"
              << "usage: login-probe [--deployment FILE] login ACCOUNT PASSWORD [SESSION CODE] [--mode 1]\n"
              << "       login-probe [--deployment FILE] captcha | log UID USERID | token TOKEN | stored FILE"
              << std::endl;
    return kExitUsage;
}

// The module tree of the probe: the login facade and the log helper.
class ProbeRoot : public CFacadeBase {
public:
    // Hands out the facade and the log helper to whatever looks them up by module number; any
    // other number gets nullptr.
    void* GetModule(int id) override {
        switch (static_cast<ModuleNumber>(id)) {
            case ModuleNumber::kLoginFacade:
                return &facade;
            case ModuleNumber::kLogHelper:
                return &logHelper;
            default:
                return nullptr;
        }
    }
    CLoginFacade facade{this};
    CLogHelper logHelper;
};

// The request's end, so that the probe leaves only after the request object is gone.
struct Ends {
    std::mutex lock;
    std::condition_variable changed;
    // Number of Tracked request objects now alive; Add changes it under the lock and wakes Await.
    int live = 0;
    void Add(int delta) {
        std::lock_guard<std::mutex> guard(lock);
        live += delta;
        changed.notify_all();
    }
    // Blocks until every Tracked object is destroyed or kWaitMs has passed, whichever comes first;
    // it does not report which of the two happened.
    void Await() {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait_for(guard, std::chrono::milliseconds(kWaitMs), [this] { return live == 0; });
    }
};
Ends g_Ends;

// Wraps a request class so that its lifetime is counted in g_Ends: construction adds one and
// destruction removes one, while all constructor arguments go to the request unchanged.
template <typename Request>
class Tracked : public Request {
public:
    template <typename... Args>
    explicit Tracked(Args&&... args) : Request(std::forward<Args>(args)...) {
        g_Ends.Add(1);
    }
    ~Tracked() override { g_Ends.Add(-1); }
};

// The first application message the window received; 0 means none yet, which is why only one
// message is ever recorded.
struct Heard {
    UINT message = 0;
    std::wstring text;  // the text of a sent message
};
Heard g_Heard;

// Ends the message loop on the probe's timer or on the first message at or above WM_USER.
LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER && wParam == kTimerId) {
        PostQuitMessage(0);
        return 0;
    }
    // Only the first such message counts; later ones fall through to DefWindowProcW and leave
    // g_Heard as it was.
    if (message >= WM_USER && g_Heard.message == 0) {
        g_Heard.message = message;
        // These two messages carry a text pointer, in wParam and lParam respectively. The text is
        // copied while the message is being handled, and a zero pointer leaves the text empty.
        if (message == WM_VERIFY_CODE_READY && wParam != 0) {
            g_Heard.text = reinterpret_cast<const wchar_t*>(wParam);
        } else if (message == WM_LOCAL_DATA_LOGIN_READY && lParam != 0) {
            g_Heard.text = reinterpret_cast<const wchar_t*>(lParam);
        }
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Known login messages are shown by name; any other is shown by its offset, so WM_USER + 7, if it
// is not in the table, prints "WM_USER+7".
std::string MessageName(UINT message) {
    static const std::map<UINT, const char*> kNames = {
        {WM_ACCOUNT_LOGIN_READY, "WM_ACCOUNT_LOGIN_READY"},
        {WM_SMALL_ACCOUNT_LOGIN_READY, "WM_SMALL_ACCOUNT_LOGIN_READY"},
        {WM_THIRD_PARTY_LOGIN_READY, "WM_THIRD_PARTY_LOGIN_READY"},
        {WM_VERIFY_CODE_READY, "WM_VERIFY_CODE_READY"},
        {WM_REQUEST_FAILED, "WM_REQUEST_FAILED"},
        {WM_LOGIN_LOG_SENT, "WM_LOGIN_LOG_SENT"},
        {WM_LOCAL_DATA_LOGIN_READY, "WM_LOCAL_DATA_LOGIN_READY"},
    };
    const auto found = kNames.find(message);
    return found != kNames.end() ? found->second : "WM_USER+" + std::to_string(message - WM_USER);
}

// A cookie by its member names and the lengths of their values.
std::string CookieShape(const std::wstring& cookie) {
    // For example, {"sid":"abcd"} gives "sid (4)". A value that ToString cannot turn into text
    // shows as "?", and an object with no members yields an empty text.
    const std::optional<Json::Value> parsed = jsonread::Parse(Narrow(cookie));
    if (!parsed || !parsed->isObject()) {
        return std::to_string(cookie.size()) + " characters, not a JSON object";
    }
    std::string shape;
    for (const std::string& name : parsed->getMemberNames()) {
        const std::optional<std::string> value = jsonread::ToString((*parsed)[name]);
        shape +=
            (shape.empty() ? "" : ", ") + name + " (" + (value ? std::to_string(value->size()) : "?") + ")";
    }
    return shape;
}

// Prints the record's plain fields as they are, but the auth only by its length and the cookie
// only by its shape.
void ShowRecord(const _RESULTDATA& record) {
    Say("  uid: " + Narrow(record.uid));
    Say("  nid: " + Narrow(record.nid));
    Say("  login id: " + Narrow(record.loginId));
    Say("  name: " + Narrow(record.name));
    Say("  head image: " + Narrow(record.userImg));
    Say("  auth: " + std::to_string(record.auth.size()) + " characters");
    Say("  cookie members: " + CookieShape(record.cookies));
}

// What the login window reads after the message.
void ShowWhatTheWindowReads(CLoginFacade& facade) {
    // Four of the messages leave their result in the facade's stored reply; the verification-code
    // and stored-data messages carry their text in the message itself.
    switch (g_Heard.message) {
        case WM_ACCOUNT_LOGIN_READY:
        case WM_SMALL_ACCOUNT_LOGIN_READY:
        case WM_THIRD_PARTY_LOGIN_READY:
        case WM_REQUEST_FAILED: {
            CResponseParams* reply = facade.GetHttpResponse();
            Say(std::string("stored reply: state ") + (reply->state ? "true" : "false") + ", code " +
                std::to_string(reply->code) + ", showCode " + std::to_string(reply->showCode) + ", msg \"" +
                Narrow(reply->msg) + "\"");
            _RESULTDATA record;
            // A record is printed only for a successful reply from which user data could be read;
            // a failed reply shows just its state, codes and message.
            if (reply->state && reply->GetUserSuccessData(&record)) {
                Say("login record:");
                ShowRecord(record);
            }
            break;
        }
        case WM_VERIFY_CODE_READY: {
            Say("session id: \"" + Narrow(g_Heard.text) + "\"");
            break;
        }
        case WM_LOCAL_DATA_LOGIN_READY: {
            _RESULTDATA record;
            // Reads the text taken from the message with parseLocalLoginData into a fresh record.
            parseLocalLoginData(record, g_Heard.text);
            Say("refreshed login record:");
            ShowRecord(record);
            break;
        }
        default:
            Say("nothing to read (the login window does not act on it)");
            break;
    }
}

// Reads the file's bytes unchanged in binary mode and converts them from UTF-8 to a wide text; the
// result is nullopt only when the file cannot be opened.
std::optional<std::wstring> ReadFileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return Wide(bytes.str());
}

int Run(int argc, char** argv) {
    // Options may stand anywhere, and everything else goes to words in order. For example, "login
    // a p --mode 1" gives the words [login, a, p] and mode 1; a repeated option keeps its last
    // value.
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string deployment;
    int mode = 0;
    std::vector<std::string> words;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--deployment" || args[i] == "--mode") {
            if (i + 1 >= args.size()) {
                return Usage("missing value after " + args[i]);
            }
            if (args[i] == "--deployment") {
                deployment = args[++i];
            } else {
                const std::string value = args[++i];
                if (value != "0" && value != "1") {
                    return Usage("--mode is 0 or 1");
                }
                mode = value == "1" ? 1 : 0;
            }
        } else {
            words.push_back(args[i]);
        }
    }
    if (words.empty()) {
        return Usage("no command");
    }
    if (!deployment.empty()) {
        // The path is made absolute before it is handed over, so a relative path is resolved
        // against the current folder.
        DeploymentSettings::UseFile(winapi::FromNativePath(std::filesystem::absolute(deployment).string()));
    }
    std::string error;
    const std::shared_ptr<const DeploymentSettings> settings = DeploymentSettings::Get(&error);
    if (!settings) {
        std::cerr << kPrefix << error << " (give the file with --deployment)" << std::endl;
        return kExitUsage;
    }

    // A message-only window (HWND_MESSAGE): it is never shown and serves only to receive what the
    // request sends to it.
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = Procedure;
    windowClass.lpszClassName = kClassName;
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (window == nullptr) {
        std::cerr << kPrefix << "no window could be made" << std::endl;
        return kExitUsage;
    }

    ProbeRoot root;
    root.logHelper.Initialize(nullptr);
    const std::string& command = words[0];
    bool started = false;
    // login takes ACCOUNT and PASSWORD, or those plus SESSION and CODE; with only three words, the
    // session and the code are empty texts.
    if (command == "login" && (words.size() == 3 || words.size() == 5)) {
        const std::wstring session = words.size() == 5 ? Wide(words[3]) : L"";
        const std::wstring code = words.size() == 5 ? Wide(words[4]) : L"";
        Say("account login of " + words[1] + " in mode " + std::to_string(mode) +
            (session.empty() ? "" : " with a verification session"));
        started = (new Tracked<CUserLoginThread>(&root, Wide(words[1]).c_str(), Wide(words[2]).c_str(),
                                                 session.c_str(), code.c_str(), window, mode))
                      ->Start(true);
    } else if (command == "captcha" && words.size() == 1) {
        // The request is kept in a variable so that its picture path can be printed before it
        // starts.
        auto* request = new Tracked<CGetVerifyCodeThread>(&root, window);
        Say("verification code picture to " + Narrow(request->PicturePath()));
        started = request->Start(true);
    } else if (command == "log" && words.size() == 3) {
        CKivConfig config;
        (void)config.LoadConfig();
        // The same timestamp is passed for both time arguments of the log request.
        const std::wstring now = root.facade.GetUnixTimeStamp();
        Say("login log of uid " + words[1] + ", version \"" + Narrow(config.m_strVersion) + "\", time " +
            Narrow(now));
        started =
            (new Tracked<CLoginLogThread>(&root, Wide(words[1]).c_str(), Wide(words[2]).c_str(),
                                          config.m_strVersion.c_str(), now.c_str(), now.c_str(), window))
                ->Start(true);
    } else if (command == "token" && words.size() == 2) {
        Say("token login");
        started = (new Tracked<CThirdPartyLoginThread>(&root, Wide(words[1]).c_str(), window))->Start(true);
    } else if (command == "stored" && words.size() == 2) {
        // The stored record is read whole from the file and handed over together with the
        // deployment's site address.
        const std::optional<std::wstring> record = ReadFileText(words[1]);
        if (!record) {
            return Usage("cannot read " + words[1]);
        }
        Say("stored-data login");
        started = (new Tracked<CUserLocalDataLoginThread>(&root, window, record->c_str(),
                                                          settings->siteUrl.c_str()))
                      ->Start(true);
    } else {
        return Usage("unknown command or wrong number of arguments: " + command);
    }
    // The loop still runs when the request did not start, so the probe then ends with "no message"
    // after kWaitMs.
    if (!started) {
        Say("the request could not be started");
    }

    // The timer bounds the wait. Procedure posts WM_QUIT on the timer or on the first application
    // message, and that ends the GetMessageW loop.
    SetTimer(window, kTimerId, kWaitMs, nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    KillTimer(window, kTimerId);
    // Exit code 0 is given for any recorded message, WM_REQUEST_FAILED included.
    const int result = g_Heard.message != 0 ? kExitHeard : kExitSilent;
    if (g_Heard.message == 0) {
        Say("no message");
    } else {
        Say("message: " + MessageName(g_Heard.message));
        ShowWhatTheWindowReads(root.facade);
    }
    DestroyWindow(window);
    // Waits for the request objects to be destroyed before root, whose address each of them was
    // given, goes out of scope.
    g_Ends.Await();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    // The log helper decodes narrow texts by the C library's locale, as the client's entry sets it.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    // Any std::exception from Run is printed to standard error and ends the program with
    // kExitUsage.
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << kPrefix << error.what() << std::endl;
    }
    return kExitUsage;
}
