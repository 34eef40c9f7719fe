#pragma once
// One client game's details as the web service describes them (GameDetail), and the games main facade's list
// of them (GameDetailList), kept at one entry per game id compared as numbers. Taken-down games (status 3)
// never enter the list. The list belongs to the games main facade, which guards it with one lock
// (CGamesMainFacade::UseGameDetailList); the functions here are plain and lock nothing. Any thread.

#include <json/json.h>

#include <list>
#include <optional>
#include <string>

struct GameDetail {
    // The web service's status of a game taken down.
    static constexpr int kTakenDown = 3;

    int status = 0;
    std::string gameId;  // decimal text, UTF-8 as in the reply
    std::string gameName;
    std::string version;
    int versionCode = 0;
    std::string url;
    std::string icon_b;  // picture addresses
    std::string icon_s;
    std::string back_pic;
    std::string long_back_pic;
};

using GameDetailList = std::list<GameDetail>;

// The number a game id text stands for, read as std::stoi reads it (leading blanks, a sign, the leading
// digits: "007" and "7x" are 7); nullopt for a text that does not begin with a number in the int range.
[[nodiscard]] std::optional<int> GameIdNumber(const std::string& gameId);

// The details of one element of a reply's gameInfoList; nullopt when a member is there but cannot be read
// as its field's type (a number where a text belongs, a text where an int belongs). Absent or null members
// leave the field empty or 0.
[[nodiscard]] std::optional<GameDetail> ReadGameDetail(const Json::Value& element);

// Merges one game's details into the list: a game id that is not a number, or a taken-down game, changes
// nothing (false); otherwise the first entry with the same game number is overwritten whole, or the details
// are appended. Entries whose own id is not a number never match.
bool MergeGameDetail(GameDetailList& list, const GameDetail& detail);
