/*
 * Reads game details from the JSON reply and merges them into a list that keeps one entry per
 * numeric game id.
 */
#include "client/requests/GameDetail.h"

#include <stdexcept>

#include "utilitylib/JsonRead.h"

// std::stoi skips leading blanks and stops at the first non-digit, so "12ab" gives 12. For "ab" it
// throws invalid_argument and for "99999999999" out_of_range, and both give nullopt.
std::optional<int> GameIdNumber(const std::string& gameId) {
    try {
        return std::stoi(gameId);
    } catch (const std::logic_error&) {
        // invalid_argument and out_of_range
        return std::nullopt;
    }
}

namespace {

bool ReadText(const Json::Value& element, const char* key, std::string& field) {
    const Json::Value* member = jsonread::FindMember(element, key);
    // An absent member is not an error: the field keeps its default.
    if (member == nullptr) {
        return true;
    }
    const std::optional<std::string> text = jsonread::ToString(*member);
    // A present member that cannot be converted fails the whole element.
    if (!text) {
        return false;
    }
    field = *text;
    return true;
}

bool ReadInt(const Json::Value& element, const char* key, int& field) {
    const Json::Value* member = jsonread::FindMember(element, key);
    if (member == nullptr) {
        return true;
    }
    const std::optional<int32_t> number = jsonread::ToInt32(*member);
    if (!number) {
        return false;
    }
    field = *number;
    return true;
}

}  // namespace

std::optional<GameDetail> ReadGameDetail(const Json::Value& element) {
    GameDetail detail;
    // The && chain stops at the first member that fails, so later fields stay at their defaults;
    // the result is then discarded.
    const bool read =
        ReadText(element, "gameId", detail.gameId) && ReadInt(element, "status", detail.status) &&
        ReadText(element, "version", detail.version) && ReadInt(element, "versionCode", detail.versionCode) &&
        ReadText(element, "url", detail.url) && ReadText(element, "gameName", detail.gameName) &&
        ReadText(element, "icon_b", detail.icon_b) && ReadText(element, "icon_s", detail.icon_s) &&
        ReadText(element, "back_pic", detail.back_pic) &&
        ReadText(element, "long_back_pic", detail.long_back_pic);
    if (!read) {
        return std::nullopt;
    }
    return detail;
}

bool MergeGameDetail(GameDetailList& list, const GameDetail& detail) {
    if (detail.status == GameDetail::kTakenDown) {
        return false;
    }
    const std::optional<int> number = GameIdNumber(detail.gameId);
    if (!number) {
        return false;
    }
    for (GameDetail& entry : list) {
        // Compared as optionals: an entry whose id is not a number holds nullopt and never equals
        // the engaged number, while "007" matches "7".
        if (GameIdNumber(entry.gameId) == number) {
            entry = detail;
            return true;
        }
    }
    list.push_back(detail);
    return true;
}
