/*
 * Builds each page the service serves as one complete HTML string. Page wraps a title and body
 * with the shared dark style sheet and the bridge script, so every page's own script can call
 * setStatus and send. Text from accounts, games or requests goes through Escape before it enters
 * markup, and through ScriptText before it enters a script string literal. Pages that show whose
 * login cookie arrived use LoginLine, which prints only the escaped login id. Every function
 * builds its result from its arguments alone; the only shared value is ProviderName's table, built
 * once on first use.
 */
#include "tools/platform-service/Pages.h"

#include <cstdio>
#include <map>

namespace platform_service {

namespace {

// The look the client's own windows have: dark bands, light text, the accent colour.
const char kStyle[] = R"(<style>
html, body { margin: 0; background: #232323; color: #CFCFCF; font-family: "Noto Sans", Arial, sans-serif; font-size: 13px; }
main { padding: 16px 36px 14px; }
h1 { font-size: 20px; color: #FFFFFF; margin: 0 0 4px; }
p.lead { margin: 0 0 12px; color: #9A9A9A; }
label { display: block; margin: 10px 0 4px; }
input { box-sizing: border-box; width: 100%; height: 34px; padding: 0 10px; border: 1px solid #3A3A3A; border-radius: 4px; background: #1D1D1D; color: #FFFFFF; font-size: 13px; }
input:focus { outline: none; border-color: #DE3F05; }
button { display: block; box-sizing: border-box; width: 100%; height: 38px; margin-top: 16px; border: 0; border-radius: 4px; background: #DE3F05; color: #FFFFFF; font-weight: bold; font-size: 14px; cursor: pointer; }
button:hover { background: #F0561C; }
button:disabled { background: #6A3A2A; cursor: default; }
#status { min-height: 18px; margin-top: 10px; color: #F0561C; overflow-wrap: anywhere; }
.small { margin-top: 6px; color: #9A9A9A; font-size: 12px; }
.small a { color: #DE3F05; }
</style>)";

// How the pages reach the client: window.external.KivWebInvork with the message's JSON text. Outside the
// client the page says what it would have sent.
const char kBridgeScript[] = R"(<script>
function setStatus(text) {
  document.getElementById("status").textContent = text;
}
function send(message) {
  var text = JSON.stringify(message);
  if (window.external && typeof window.external.KivWebInvork === "function") {
    window.external.KivWebInvork(text);
    return true;
  }
  setStatus("Not in the client: " + message.type + " (" + text.length + " characters) not handed over.");
  return false;
}
</script>)";

// Replaces the five characters that are special in HTML text and quoted attributes with entities
// and copies every other byte unchanged, so multi-byte UTF-8 passes through intact. For example
// a<b"c becomes a&lt;b&quot;c. Both quote kinds are escaped, so the result fits inside single- or
// double-quoted attributes. An empty text gives an empty result.
std::string Escape(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// Only the title is escaped here. The body goes in as given, so each caller escapes the text it
// puts into the body. The style and bridge script sit in the head, so they are defined before any
// script at the end of the body runs.
std::string Page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + Escape(title) +
           "</title>\n" + kStyle + "\n" + kBridgeScript + "\n</head><body>\n" + body + "\n</body></html>\n";
}

}  // namespace

// The table is a function-local static, built once on the first call with thread-safe
// initialisation. "live" shows as Microsoft. A key the table lacks, such as "twitter", gives an
// empty name, not an error.
std::string ProviderName(const std::string& provider) {
    static const std::map<std::string, std::string> kNames{
        {"facebook", "Facebook"}, {"google", "Google"}, {"live", "Microsoft"}, {"discord", "Discord"}};
    const auto found = kNames.find(provider);
    return found != kNames.end() ? found->second : std::string();
}

// The script posts the form's fields URL-encoded to /user/?ac=register. It always sends a "reg"
// message, for a refusal as well as a success, with state true only when reply.state is exactly
// true. A network failure or a reply that is not JSON sends state false with "network error".
// After every attempt the button is enabled again and the height reported anew, because a status
// line may have changed the layout.
std::string RegistrationPage() {
    return Page("Create your Tolvane account", R"(<main>
<h1>Create your account</h1>
<p class="lead">One account for every game on Tolvane.</p>
<form id="form">
  <label for="login_id">Email or nickname</label>
  <input id="login_id" name="login_id" autocomplete="username" required>
  <label for="name">Display name</label>
  <input id="name" name="name" autocomplete="nickname">
  <label for="password">Password (6 characters or more)</label>
  <input id="password" name="password" type="password" autocomplete="new-password" required>
  <button id="submit" type="submit">Register</button>
</form>
<div id="status"></div>
<div class="small">By registering you accept the <a id="terms" href="/terms/">Terms of Service</a>.</div>
</main>
<script>
// The window fits itself to the content: it adds its own bands to this height.
function reportHeight() {
  send({type: "ui_update", data: {height: Math.ceil(document.querySelector("main").getBoundingClientRect().height)}});
}
document.getElementById("terms").addEventListener("click", function (event) {
  if (send({type: "open_external_view", data: {url: this.href}})) {
    event.preventDefault();
  }
});
document.getElementById("form").addEventListener("submit", function (event) {
  event.preventDefault();
  var button = document.getElementById("submit");
  button.disabled = true;
  setStatus("");
  fetch("/user/?ac=register", {method: "POST", body: new URLSearchParams(new FormData(this))})
    .then(function (response) { return response.json(); })
    .then(function (reply) {
      var loginId = reply.data && typeof reply.data.login_id === "string" ? reply.data.login_id : "";
      if (!reply.state) {
        setStatus(reply.msg || "Registration failed.");
      }
      send({type: "reg", data: {state: reply.state === true, msg: reply.msg || "", data: {login_id: loginId}}});
    })
    .catch(function () {
      setStatus("The service cannot be reached.");
      send({type: "reg", data: {state: false, msg: "network error", data: {}}});
    })
    .finally(function () {
      button.disabled = false;
      reportHeight();
    });
});
window.addEventListener("load", reportHeight);
</script>)");
}

// Each (login id, display name) pair becomes a button holding the escaped login id in
// data-login-id, followed by a small line repeating that id. A click posts login_id to
// ?ac=providerLogin, relative to the page's own path. Only a reply whose state is true goes on to
// the client as open_login; a refused login stays on the page as status text and the button is
// enabled again.
std::string ProviderPage(const std::string& provider,
                         const std::vector<std::pair<std::string, std::string>>& accounts) {
    // For a provider ProviderName does not know, the name is empty, and the page is still built
    // with the heading "Log in with ".
    const std::string name = ProviderName(provider);
    std::string buttons;
    for (const auto& [loginId, displayName] : accounts) {
        buttons += "<button class=\"account\" data-login-id=\"" + Escape(loginId) + "\">Continue as " +
                   Escape(displayName) + "</button>\n<div class=\"small\">" + Escape(loginId) + "</div>\n";
    }
    // No linked account: one notice takes the place of all the buttons, so the page is never left
    // without content.
    if (buttons.empty()) {
        buttons = "<p class=\"lead\">No demo account is linked to " + Escape(name) + ".</p>\n";
    }
    return Page("Log in with " + name, "<main>\n<h1>Log in with " + Escape(name) + "</h1>\n" +
                                           "<p class=\"lead\">Choose the " + Escape(name) +
                                           " account to log in to Tolvane with.</p>\n" + buttons +
                                           R"(<div id="status"></div>
</main>
<script>
var provider = )" + std::string("\"") + Escape(provider) +
                                           R"(";
document.querySelectorAll("button.account").forEach(function (button) {
  button.addEventListener("click", function () {
    button.disabled = true;
    setStatus("");
    var form = new URLSearchParams({login_id: button.dataset.loginId});
    fetch("?ac=providerLogin&type=" + encodeURIComponent(provider), {method: "POST", body: form})
      .then(function (response) { return response.json(); })
      .then(function (reply) {
        if (!reply.state) {
          setStatus(reply.msg || "The login failed.");
          return;
        }
        // The whole login reply, cookies and all, goes to the client.
        send({type: "open_login", data: reply});
      })
      .catch(function () { setStatus("The service cannot be reached."); })
      .finally(function () { button.disabled = false; });
  });
});
</script>)");
}

// The greeting element exists only when a name is given. A request without a login cookie
// therefore yields a page with no "greeting" element at all.
std::string ClientPage(const std::string& name) {
    const std::string greeting =
        name.empty() ? std::string() : "<p id=\"greeting\">Hi, " + Escape(name) + "</p>\n";
    return Page("Tolvane",
                "<main>\n<h1>Welcome to Tolvane</h1>\n" + greeting +
                    "<p class=\"lead\">Your games, your friends, your platform.</p>\n"
                    "<div class=\"small\"><a id=\"games\" href=\"/games/\">Browse the games</a></div>\n"
                    "</main>");
}

// Game ids are printed as decimal digits and need no escaping. Only the names are escaped. For
// example, id 1004 gives the link /play/?game=1004 with the element id game-1004.
std::string GamesPage(const std::vector<std::pair<long long, std::string>>& games) {
    std::string links;
    for (const auto& [gameId, name] : games) {
        const std::string id = std::to_string(gameId);
        links += "<div class=\"small\"><a class=\"game\" id=\"game-" + id + "\" href=\"/play/?game=" + id + "\">" +
                 Escape(name) + "</a></div>\n";
    }
    // An empty game list gives the "No games yet." line instead of an empty page.
    if (links.empty()) {
        links = "<p class=\"lead\">No games yet.</p>\n";
    }
    return Page("Games - Tolvane", "<main>\n<h1>Games</h1>\n" + links + "</main>");
}

namespace {

// Whose login cookie the page got.
std::string LoginLine(const std::string& loginId) {
    // An empty login id shows "No login cookie". Otherwise only the escaped id appears; the
    // cookie's value never does.
    return "<div class=\"small\" id=\"login\">" +
           (loginId.empty() ? std::string("No login cookie") : "Login: " + Escape(loginId)) + "</div>\n";
}

// A text as a script's string literal (inside a script element: "<" and "&" escaped too).
std::string ScriptText(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

// The game id enters the script as a bare number, so the window.open addresses are built from
// digits only. beep runs once on load and again on each click of its button. It plays a 440 Hz
// tone for 0.3 s and returns silently where Web Audio is missing.
std::string PlayPage(long long gameId, const std::string& name, const std::string& loginId, int popupAfterMs) {
    const std::string id = std::to_string(gameId);
    std::string timer;
    // A zero or negative delay adds no timer. A delay of 1500 opens /news/ID?from=timer after 1.5
    // s. The "from" value in each news address marks whether the link, the button or the timer
    // opened it.
    if (popupAfterMs > 0) {
        // As a game does when a request returns: no click is behind this window.
        timer = "setTimeout(function () { window.open('/news/' + " + id + " + '?from=timer'); }, " +
                std::to_string(popupAfterMs) + ");\n";
    }
    // The name goes to Page unescaped because Page escapes titles itself; the heading escapes it
    // here.
    return Page(name + " - Tolvane",
                "<main>\n<h1>" + Escape(name) + "</h1>\n<p class=\"lead\">Game " + id + "</p>\n" + LoginLine(loginId) +
                    "<button type=\"button\" id=\"sound\">Play a sound</button>\n"
                    "<button type=\"button\" id=\"open\">Open the news</button>\n"
                    "<div class=\"small\"><a id=\"news\" href=\"/news/" +
                    id +
                    "?from=link\" target=\"_blank\">News of the game</a></div>\n"
                    "<div class=\"small\"><a href=\"/games/\">All games</a></div>\n</main>\n<script>\n"
                    "function beep() {\n"
                    "  var Audio = window.AudioContext || window.webkitAudioContext;\n"
                    "  if (!Audio) { return; }\n"
                    "  var audio = new Audio(), tone = audio.createOscillator();\n"
                    "  tone.frequency.value = 440; tone.connect(audio.destination);\n"
                    "  tone.start(); tone.stop(audio.currentTime + 0.3);\n"
                    "}\n"
                    "document.getElementById('sound').addEventListener('click', beep);\n"
                    "document.getElementById('open').addEventListener('click', function () {\n"
                    "  window.open('/news/" +
                    id + "?from=button');\n});\nbeep();\n" + timer + "</script>");
}

// Each request text goes into data-request through Escape; getAttribute reads the original text
// back when the button is clicked. tell records an answer in window.answer, the status line and
// the title. When the page is framed, tell also posts the answer to the parent, which is how
// FramedPage shows it. Without window.cefQuery every ask answers "no bridge". The initial request
// is embedded through ScriptText, and an empty one sends nothing on load.
std::string BridgePage(const std::string& request, const std::string& site, const std::string& loginId) {
    // The requests the platform's pages make, one button each.
    const std::pair<const char*, std::string> buttons[] = {
        {"Open the news outside", "vesk_msg_open_url:" + site + "/news/1?from=bridge"},
        {"Open another site outside", "vesk_msg_open_url:https://www.example.org/"},
        {"Log in again", "vesk_msg_relogin"},
        {"Log out", "vesk_msg_login_out"},
        {"Refresh my information", "vesk_msg_userinfo_update"},
        {"Open the news in a window", "{\"type\":\"open_view\",\"url\":\"" + site + "/news/2\"}"},
        {"Pay", "{\"type\":\"pull_payment_page\",\"url\":\"" + site + "/news/3?pay=1\"}"},
        {"Open outside", "{\"type\":\"open_external_view\",\"url\":\"https://www.example.org/\"}"},
        {"Game details", "{\"type\":\"to_client_game_detail\",\"gameId\":1004}"},
        {"Platform store", "{\"type\":\"to_platform_store\"}"},
        {"Client page", "{\"type\":\"open_client_page\",\"page\":\"games\"}"},
    };
    std::string list;
    for (const auto& [label, text] : buttons) {
        list += "<button type=\"button\" class=\"ask\" data-request=\"" + Escape(text) + "\">" + Escape(label) +
                "</button>\n";
    }
    return Page("Bridge - Tolvane",
                "<main>\n<h1>Bridge</h1>\n<p class=\"lead\">What this page asks of the client, and what it "
                "answered.</p>\n" +
                    LoginLine(loginId) + "<div id=\"status\"></div>\n" + list +
                    "</main>\n<script>\n"
                    "window.answer = '';\n"
                    "function tell(text) {\n"
                    "  window.answer = text; setStatus(text); document.title = 'Bridge: ' + text;\n"
                    "  if (parent !== window) { parent.postMessage(text, '*'); }\n"
                    "}\n"
                    "function ask(request) {\n"
                    "  if (typeof window.cefQuery !== 'function') { tell('no bridge'); return; }\n"
                    "  window.cefQuery({request: request, persistent: false,\n"
                    "    onSuccess: function (r) { tell('ok ' + r); },\n"
                    "    onFailure: function (code) { tell('failed ' + code); }});\n"
                    "}\n"
                    "document.querySelectorAll('button.ask').forEach(function (b) {\n"
                    "  b.addEventListener('click', function () { ask(b.getAttribute('data-request')); });\n"
                    "});\n"
                    "var request = " +
                    ScriptText(request) + ";\nif (request) { ask(request); }\n</script>");
}

// The frame address is escaped for its attribute. Every message event the window receives is shown
// with the prefix "frame " in window.answer, the status line and the title.
std::string FramedPage(const std::string& frameUrl, const std::string& loginId) {
    return Page("Framed - Tolvane",
                "<main>\n<h1>Framed</h1>\n<p class=\"lead\">A page of another site inside this one.</p>\n" +
                    LoginLine(loginId) + "<div id=\"status\"></div>\n<iframe id=\"frame\" src=\"" + Escape(frameUrl) +
                    "\" style=\"width: 100%; height: 420px; border: 1px solid #3A3A3A;\"></iframe>\n</main>\n"
                    "<script>\nwindow.answer = '';\n"
                    "addEventListener('message', function (e) {\n"
                    "  window.answer = 'frame ' + e.data; setStatus(window.answer);\n"
                    "  document.title = 'Framed: ' + window.answer;\n});\n</script>");
}

// The number is escaped for the heading here; Page escapes it in the title.
std::string NewsPage(const std::string& number, const std::string& loginId) {
    return Page("News " + number + " - Tolvane", "<main>\n<h1>News " + Escape(number) +
                                                     "</h1>\n<p class=\"lead\">What is new on the platform.</p>\n" +
                                                     LoginLine(loginId) +
                                                     "<div class=\"small\"><a href=\"/games/\">All games</a></div>\n"
                                                     "</main>");
}

std::string UnknownGamePage() {
    return Page("Game not found - Tolvane", R"(<main>
<h1>Game not found</h1>
<div class="small"><a href="/games/">All games</a></div>
</main>)");
}

// The request is built by hand as JSON from the numeric id, then escaped for the attribute. For id
// 7 it reads {"type":"to_client_game_detail","gameId":7}.
std::string ClientGamesPage(const std::vector<std::pair<long long, std::string>>& games) {
    std::string list;
    for (const auto& [gameId, name] : games) {
        const std::string id = std::to_string(gameId);
        const std::string request = "{\"type\":\"to_client_game_detail\",\"gameId\":" + id + "}";
        list += "<div class=\"game\" id=\"game-" + id + "\"><span class=\"name\">" + Escape(name) +
                "</span><button class=\"install\" type=\"button\" data-request=\"" + Escape(request) +
                "\">Install</button></div>\n";
    }
    if (list.empty()) {
        list = "<p class=\"lead\">No games yet.</p>\n";
    }
    // The extra style element sits at the start of the body and adds to the shared sheet: it lays
    // each game out as a row and narrows its button.
    return Page(
        "Client games - Tolvane",
        "<style>\n.game { display: flex; align-items: center; justify-content: space-between; "
        "padding: 6px 0; border-bottom: 1px solid #3A3A3A; }\n"
        ".game button { width: 120px; height: 32px; margin-top: 0; }\n</style>\n"
        "<main>\n<h1>Client games</h1>\n<p class=\"lead\">Games you install and play on this computer.</p>\n"
        "<div id=\"status\"></div>\n" +
            list +
            "</main>\n<script>\n"
            "document.querySelectorAll(\"button.install\").forEach(function (button) {\n"
            "  button.addEventListener(\"click\", function () {\n"
            "    if (typeof window.cefQuery !== \"function\") {\n"
            "      setStatus(\"Not in the client: install the games from its All Games.\");\n"
            "      return;\n"
            "    }\n"
            "    // The client shows the game in My Games; it does not answer the request.\n"
            "    window.cefQuery({request: button.getAttribute(\"data-request\"), persistent: false});\n"
            "  });\n"
            "});\n</script>");
}

std::string SectionPage(const std::string& heading, const std::string& lead) {
    return Page(heading + " - Tolvane", "<main>\n<h1>" + Escape(heading) + "</h1>\n<p class=\"lead\">" +
                                            Escape(lead) +
                                            "</p>\n<div class=\"small\"><a href=\"/games/\">All games</a></div>\n"
                                            "</main>");
}

std::string AccountPage(const std::string& heading, const std::string& lead, const std::string& loginId) {
    return Page(heading + " - Tolvane", "<main>\n<h1>" + Escape(heading) + "</h1>\n<p class=\"lead\">" +
                                            Escape(lead) + "</p>\n" + LoginLine(loginId) +
                                            "<div class=\"small\"><a href=\"/games/\">All games</a></div>\n"
                                            "</main>");
}

// The "done" line is built unescaped once. It then goes through Escape for the page's markup and
// through ScriptText for the script, so both places show the same text.
std::string PaymentPage(const std::string& gameName, const std::string& goodsId, const std::string& role,
                        bool paid) {
    const std::string done = "Paid: " + goodsId + " for " + role;
    const std::string head = "<main>\n<h1>Payment</h1>\n<p class=\"lead\">" + Escape(gameName) +
                             "</p>\n<p>Goods " + Escape(goodsId) + " for " + Escape(role) + "</p>\n";
    // A paid payment shows the done line in "status" and no button or script, so it cannot be paid
    // twice from this page.
    if (paid) {
        return Page("Payment - Tolvane", head + "<p id=\"status\">" + Escape(done) + "</p>\n</main>");
    }
    // The payment is the one the page's own address names by its token; the token never appears in the page.
    return Page(
        "Payment - Tolvane",
        head +
            "<p id=\"status\"></p>\n<button type=\"button\" id=\"pay\">Pay</button>\n</main>\n<script>\n"
            "document.getElementById(\"pay\").addEventListener(\"click\", function () {\n"
            "  var button = this;\n"
            "  button.disabled = true;\n"
            "  setStatus(\"\");\n"
            "  var form = new URLSearchParams({token: new URLSearchParams(location.search).get(\"token\") || "
            "\"\"});\n"
            "  fetch(\"?ac=pay&is_micro=1\", {method: \"POST\", body: form})\n"
            "    .then(function (response) { return response.json(); })\n"
            "    .then(function (reply) {\n"
            "      if (reply.state) {\n"
            "        setStatus(" +
            ScriptText(done) +
            ");\n"
            "        button.remove();\n"
            "        return;\n"
            "      }\n"
            "      setStatus(reply.msg || \"The payment failed.\");\n"
            "      button.disabled = false;\n"
            "    })\n"
            "    .catch(function () {\n"
            "      setStatus(\"The service cannot be reached.\");\n"
            "      button.disabled = false;\n"
            "    });\n"
            "});\n</script>");
}

// Shown for a token the site did not issue; it has no script and no button.
std::string UnknownPaymentPage() {
    return Page("Payment not found - Tolvane", R"(<main>
<h1>Payment not found</h1>
<p class="lead">This payment has expired or was never asked for.</p>
</main>)");
}

std::string TermsPage() {
    return Page("Tolvane Terms of Service", R"(<main>
<h1>Terms of Service</h1>
<p class="lead">The demo platform's terms: play fair, keep your password to yourself.</p>
</main>)");
}

}  // namespace platform_service
