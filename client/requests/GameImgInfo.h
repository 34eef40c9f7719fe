#pragma once
// The local pictures of one client game: the path of each of its four pictures under the picture folder
// ("Games/<game id>/"), empty for a kind the game has none of on disk. The games main facade keeps them in a
// map by game id text.

#include <map>
#include <string>

struct GameImgInfo {
    std::string gameId;
    std::wstring icon_b;
    std::wstring icon_s;
    std::wstring back_pic;
    std::wstring long_back_pic;
};

using GameImgInfoMap = std::map<std::string, GameImgInfo>;
