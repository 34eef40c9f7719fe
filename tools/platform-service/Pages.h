#pragma once
// The service's web pages for the client's page windows: the registration page and the provider login
// pages. They speak to the client through window.external.KivWebInvork(text), text being a JSON message:
//   registration page: {"type":"ui_update","data":{"height":N}} when its content is laid out (N pixels),
//                      {"type":"reg","data":{"state":bool,"msg":text,"data":{"login_id":text}}} after a
//                      registration (POST ?ac=register), {"type":"open_external_view","data":{"url":...}} for
//                      its terms link;
//   provider page:     {"type":"open_login","data":<the login reply>} after a provider login
//                      (POST ?ac=providerLogin&type=<provider> with login_id).
// Outside the client (no window.external) the pages show what they would have sent.
//
// Pure functions; any thread.

#include <string>
#include <utility>
#include <vector>

namespace platform_service {

// The registration page: a form of login id, display name and password.
std::string RegistrationPage();

// The provider's login page ("facebook", "google", "live", "discord"): one button per demo account, given as
// (login id, display name), that logs that account in.
std::string ProviderPage(const std::string& provider,
                         const std::vector<std::pair<std::string, std::string>>& accounts);

// The terms page the registration page links to.
std::string TermsPage();

// The site's own small pages, which the client's web tabs show.
// The client page ("/?ct=client"), titled "Tolvane", linking to the games. It greets the user by `name`, the
// name in the login cookie the page's request carried ("Hi, NAME" in the element "greeting"), and by nobody
// when it is empty.
std::string ClientPage(const std::string& name = std::string());
// The games page ("/games/"), titled "Games - Tolvane": one link to each game's play page, given as
// (game id, name).
std::string GamesPage(const std::vector<std::pair<long long, std::string>>& games);
// A game's play page ("/play/?game=ID"), titled "<name> - Tolvane": a short sound plays on load and on its
// button; a link, a button and (with `popupAfterMs` above 0) a timer open a news page as a new window.
std::string PlayPage(long long gameId, const std::string& name, const std::string& loginId = std::string(),
                     int popupAfterMs = 0);
// The page of a game the service does not know, titled "Game not found - Tolvane".
std::string UnknownGamePage();
// The client tab's "All Games" page ("/exe/"), titled "Client games - Tolvane": each game, given as (game id,
// name), in an element "game-ID" with its name and an "Install" button. The button asks the client through
// its page bridge for the game's panel in My Games ({"type":"to_client_game_detail","gameId":ID}), whose
// game button installs it, also a game the user uninstalled.
std::string ClientGamesPage(const std::vector<std::pair<long long, std::string>>& games);
// One of the site's sections the client's fixed tabs open (client games, premium, coins, points, packs),
// titled "<heading> - Tolvane", with a line of text under its heading.
std::string SectionPage(const std::string& heading, const std::string& lead);

// A page of the signed-in user's site (account, messages, orders, support, the corporate site), titled
// "<heading> - Tolvane", with a line of text under its heading and whose login cookie it got (`loginId`,
// empty for none), never the cookie itself.
std::string AccountPage(const std::string& heading, const std::string& lead, const std::string& loginId);

// The pages that speak to the client through its page bridge ("cefQuery"); each shows whose login cookie
// it got (`loginId`, empty for none), never the cookie itself.
// The bridge page ("/bridge/"), titled "Bridge - Tolvane" until an answer comes, then "Bridge: " and the
// answer ("ok TEXT", "failed CODE", "no bridge"): on load it sends `request` when not empty, and one button
// per request of the bridge sends it. `site` is the page's own origin, for the addresses it asks to open.
std::string BridgePage(const std::string& request, const std::string& site, const std::string& loginId);
// A platform page holding another page (`frameUrl`) in a frame, titled "Framed - Tolvane": it shows what
// the frame tells it of its answer.
std::string FramedPage(const std::string& frameUrl, const std::string& loginId);
// A news page ("/news/N"), titled "News N - Tolvane".
std::string NewsPage(const std::string& number, const std::string& loginId);

// The purchase site's payment page of a game's goods for a role, titled "Payment - Tolvane". Its "Pay" button
// pays with the token of the page's own address (POST "?ac=pay&is_micro=1") and then shows "Paid: GOODS for
// ROLE" in the element "status"; a page of a payment already `paid` shows that line and no button.
std::string PaymentPage(const std::string& gameName, const std::string& goodsId, const std::string& role,
                        bool paid);
// The payment page for a token the site did not issue, titled "Payment not found - Tolvane".
std::string UnknownPaymentPage();

// The provider's name as the page shows it ("Google"), or empty for a provider the service does not know.
std::string ProviderName(const std::string& provider);

}  // namespace platform_service
