#pragma once
// The records of the games on disk: a game's record in list.data (AllGameConfigInfoModel), the
// download request the client hands over (GameInfo), a game's download file and its parts
// (GameDownInfoModel, GameDownDataModel) and a game's manifest (VeskmanifestModel). Plain values,
// copied and assigned freely; any thread.
//
// JSON forms (nlohmann-json). to_json writes every stored member under the key of its name; the
// path members (local_path, game_folder, user_select_path, savepath) are held in the ANSI code page
// and enter the JSON converted to UTF-8, every other text enters unchanged (so it must be UTF-8).
// from_json never throws: it starts from the model's defaults, fills what it can read and returns
// false when the value is not an object or a member is missing or of the wrong type (integers take
// any JSON number, a floating value truncated toward zero; texts take only strings; path members
// come back in the ANSI code page). A model that from_json refused is not to be used. Only the
// "data" of a download file may be missing (no parts). nlohmann's j.get<T>() would call these too,
// but drops the result: callers that read outside input call from_json themselves.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utilitylib/UtilityExport.h"

// One game's record in list.data. A default record (game_id -1) is what a lookup returns for a
// game without one; a record with a game_id of 0 or below counts as absent.
struct ZORV_UTILITY_API AllGameConfigInfoModel {
    int game_id = -1;
    std::string game_name;  // also the name of the game's folder; UTF-8
    std::string md5;
    int64_t savebytes = 0;  // the downloader's byte counts of the last part
    int64_t totlebytes = 0;
    std::string local_path;   // ANSI: the game's program, once installed
    std::string game_folder;  // ANSI: user_select_path + "Tolvane\" + game_name
    std::string game_type;
    // -1 no program, 0 downloading, 1 interrupted, 2 downloaded, 3 update asked, 4 unpacking,
    // 5 installed
    int state = -1;
    int version_code = -1;
    std::string version;
    std::string user_select_path;  // ANSI: the install base folder, ending with a separator
};

// The download request of one game, filled by the client's downloader.
struct ZORV_UTILITY_API GameInfo {
    int game_id = -1;
    std::string game_name;  // the game's folder name under the install base
    std::string down_url;   // file_type 1: the package; 0: the package description on the web service
    int file_type = 0;      // 0 parts listed by the web service, 1 one package file
    std::string version;
    int version_code = 0;
    int update_flag = 0;           // 1: an update to version_code
    std::string user_select_path;  // ANSI: the install base folder, ending with a separator
};

// One part of a download.
struct ZORV_UTILITY_API GameDownDataModel {
    int index = 0;
    std::string savepath;  // ANSI: the part's file
    int64_t totlebytes = 0;
    std::string url;
    std::string md5;
    int64_t savebytes = 0;
};

// A game's download file. version, down_folder and url_base live in memory only (not in the JSON).
struct ZORV_UTILITY_API GameDownInfoModel {
    float unzippercent = 0;
    int downtype = 0;
    int version_code = 0;
    std::string version;
    int state = 0;
    double percent = 0;  // overall progress, a fraction of 1
    int filetype = 0;    // 1: an executable package, not unpacked
    std::vector<GameDownDataModel> data;
    int game_id = -1;
    std::string game_name;
    int currentDownIndex = 0;
    std::string down_folder;  // ANSI: the game's veskdownload folder
    std::string url_base;
    std::string user_select_path;  // ANSI
};

// A game's manifest (veskmanifest.data in its folder). Not converted: both texts as read.
struct ZORV_UTILITY_API VeskmanifestModel {
    std::string ExeRelativePath;  // the program, relative to the game folder
    std::string SecretKey;        // Base64 of the game key enciphered with the manifest key
};

ZORV_UTILITY_API void to_json(nlohmann::json& j, const AllGameConfigInfoModel& model);
ZORV_UTILITY_API bool from_json(const nlohmann::json& j, AllGameConfigInfoModel& model);

// Keys: index, savepath, totlebytes, url, md5, savebytes.
ZORV_UTILITY_API void to_json(nlohmann::json& j, const GameDownDataModel& model);
ZORV_UTILITY_API bool from_json(const nlohmann::json& j, GameDownDataModel& model);

// Keys: unzippercent and percent as floating numbers, downtype, version_code, state, filetype,
// game_id, game_name, currentDownIndex, user_select_path, and "data" (the parts) only when there
// are parts. from_json accepts a missing "data" (no parts).
ZORV_UTILITY_API void to_json(nlohmann::json& j, const GameDownInfoModel& model);
ZORV_UTILITY_API bool from_json(const nlohmann::json& j, GameDownInfoModel& model);

// Keys "ExeRelativePath" and "SecretKey"; both required strings when read.
ZORV_UTILITY_API void to_json(nlohmann::json& j, const VeskmanifestModel& model);
ZORV_UTILITY_API bool from_json(const nlohmann::json& j, VeskmanifestModel& model);
