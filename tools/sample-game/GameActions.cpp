/*
 * Builds the JSON text of bridge actions and parses the steps the game runs. DefaultMembers is the
 * single table of known action names and their defaults, and IsStepAction, MakeStep,
 * SetMemberOption and ActionText all consult it. A name added there therefore becomes parseable,
 * settable and sendable at once. Steps come from ParseStepList or ParseStepFile and member options
 * from SetMemberOption. ActionText then layers defaults, options and the step's own members into
 * one object.
 */
#include "tools/sample-game/GameActions.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "utilitylib/JsonRead.h"

namespace samplegame {
namespace {

constexpr char kInit[] = "init";
constexpr char kPassiveCloseGame[] = "passive_close_game";

// The kind's own members with their defaults; null for a name the game does not know.
Json::Value DefaultMembers(const std::string& name, const std::string& language) {
    Json::Value members(Json::objectValue);
    if (name == "login_report") {
        members["login_status"] = 1;
    } else if (name == "pay") {
        members["is_sub"] = 0;
        members["role_id"] = "1001";
        members["role"] = "Knight";
        members["goods_id"] = "gold_100";
        members["extraInfo"] = "sample";
    } else if (name == "open_window") {
        members["url"] = "https://www.example.com/";
    } else if (name == "support") {
        members["role_id"] = "1001";
        members["role_name"] = "Knight";
        members["language"] = language;
    } else if (name == kPassiveCloseGame) {
        members["code"] = 0;
        members["msg"] = "Success";
    } else if (name != kInit && name != "user_info" && name != "close_game" && name != "restart_game") {
        return Json::Value();
    }
    return members;
}

std::string Trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return std::string();
    }
    // Example: "  pay" followed by a carriage return gives first 2 and last 4, so substr(2, 3) is
    // "pay". An all-blank text returns empty.
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// pause is checked first because it is not an action. init fails IsStepAction, so neither a step
// list nor a step file can send it.
std::optional<GameStep> MakeStep(const std::string& name, std::string* error) {
    GameStep step;
    step.name = name;
    if (name == "pause") {
        step.kind = GameStep::Kind::Pause;
        return step;
    }
    if (!IsStepAction(name)) {
        *error = "unknown action \"" + name + "\"";
        return std::nullopt;
    }
    return step;
}

std::optional<int> ParseInt(const std::string& text) {
    // The character check keeps strtol from accepting leading blanks or a plus sign. A lone "-"
    // leaves end at the start, and "1-2" stops at the second minus, so both are rejected below.
    if (text.empty() || text.find_first_not_of("-0123456789") != std::string::npos) {
        return std::nullopt;
    }
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || end == text.c_str() || value < INT_MIN || value > INT_MAX) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

}  // namespace

bool IsStepAction(const std::string& name) {
    // init has an empty but non-null default, so it is excluded by name.
    return name != kInit && !DefaultMembers(name, std::string()).isNull();
}

std::optional<std::vector<GameStep>> ParseStepList(const std::string& list, std::string* error) {
    std::vector<GameStep> steps;
    std::istringstream items(list);
    std::string item;
    // "pay,,pause" yields an empty middle item, which is skipped, and a trailing comma adds
    // nothing.
    while (std::getline(items, item, ',')) {
        item = Trim(item);
        if (item.empty()) {
            continue;
        }
        std::optional<GameStep> step = MakeStep(item, error);
        if (!step) {
            return std::nullopt;
        }
        steps.push_back(std::move(*step));
    }
    return steps;
}

std::optional<std::vector<GameStep>> ParseStepFile(const std::string& text, std::string* error) {
    std::vector<GameStep> steps;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        // Counted before blank and comment lines are skipped, so error line numbers match the
        // file.
        ++number;
        line = Trim(line);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::size_t nameEnd = line.find_first_of(" \t");
        std::optional<GameStep> step = MakeStep(line.substr(0, nameEnd), error);
        if (!step) {
            *error = "line " + std::to_string(number) + ": " + *error;
            return std::nullopt;
        }
        if (nameEnd != std::string::npos) {
            const std::string members = Trim(line.substr(nameEnd));
            std::optional<Json::Value> value;
            // Only actions take members: text after pause leaves value empty and falls into the
            // error below.
            if (step->kind == GameStep::Kind::Action) {
                value = jsonread::Parse(members);
            }
            if (!value || !value->isObject()) {
                *error = "line " + std::to_string(number) + ": what follows the name is not a JSON object";
                return std::nullopt;
            }
            step->members = std::move(*value);
        }
        steps.push_back(std::move(*step));
    }
    return steps;
}

bool SetMemberOption(MemberOptions& options, const std::string& key, const std::string& value,
                     std::string* error) {
    const std::size_t dot = key.find('.');
    const std::string name = key.substr(0, dot);
    const std::string member = dot == std::string::npos ? std::string() : key.substr(dot + 1);
    // The language only fills a text member, so leaving it empty does not change which members are
    // numbers.
    const Json::Value defaults = DefaultMembers(name, std::string());
    // "pay" without a dot gives an empty member and fails. "init.x" passes because init's empty
    // object is not null, and "pay.a.b" names the member "a.b".
    if (defaults.isNull() || member.empty()) {
        *error = "\"" + key + "\" names no member of a known action";
        return false;
    }
    // version counts as a number although it is absent from the defaults, since ActionText sets it
    // to 1. "login_report.login_status=2" stores the number 2, while "pay.goods_id=5" stores the
    // text "5".
    if (member == "version" || (defaults.isMember(member) && defaults[member].isInt())) {
        const std::optional<int> number = ParseInt(value);
        if (!number) {
            *error = "\"" + key + "\" takes a decimal integer";
            return false;
        }
        options[name][member] = *number;
    } else {
        options[name][member] = value;
    }
    return true;
}

std::string ActionText(const GameStep& step, const MemberOptions& options, const std::string& actionId,
                       const std::string& language) {
    Json::Value action = DefaultMembers(step.name, language);
    if (action.isNull()) {
        action = Json::Value(Json::objectValue);
    }
    action[step.name == kPassiveCloseGame ? "return_action" : "action"] = step.name;
    // Set before options and step members, so either of those can override version, action_id or
    // even the action name.
    action["version"] = 1;
    action["action_id"] = actionId;
    const auto set = options.find(step.name);
    if (set != options.end()) {
        for (const auto& [member, value] : set->second) {
            action[member] = value;
        }
    }
    // Step members go last and win over options and defaults, whatever their JSON type.
    for (const std::string& member : step.members.getMemberNames()) {
        action[member] = step.members[member];
    }
    return CompactJson(action);
}

std::string CompactJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    // Empty indentation writes everything on one line, and emitUTF8 keeps non-ASCII characters as
    // they are instead of escaping them.
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

}  // namespace samplegame
