#pragma once
// The actions the sample game sends to the client's game bridge, and the steps it runs.
//
// Every action is one JSON object: "action" (the name), "version" (1) and "action_id" (from the game's
// command line), and the members of its kind, each with a default:
//   init                (none; sent first, by the game itself)
//   user_info           (none)
//   login_report        login_status 1
//   pay                 is_sub 0, role_id "1001", role "Knight", goods_id "gold_100", extraInfo "sample"
//   open_window         url "https://www.example.com/"
//   support             role_id "1001", role_name "Knight", language (the game's language)
//   close_game          (none)
//   restart_game        (none)
//   passive_close_game  "return_action" in place of "action"; code 0, msg "Success"
// A member can be set for every action of a name (SetMemberOption: "pay.goods_id=gem_5", the value read
// as a number when the default is one, as a text otherwise), and a step of an actions file can give an
// object whose members replace or extend the defaults as they are, whatever their JSON type.
//
// A step is an action or "pause": wait until the game is told to go on (SIGUSR1).
//
// Pure functions of their arguments; any thread; nothing throws.

#include <json/json.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace samplegame {

struct GameStep {
    enum class Kind { Action, Pause };
    Kind kind = Kind::Action;
    std::string name;
    // Members given with this step (an object), applied over the defaults and the member options.
    Json::Value members = Json::Value(Json::objectValue);
};

// Members set for every action of a name: action name -> member name -> value.
using MemberOptions = std::map<std::string, std::map<std::string, Json::Value>>;

// True for the names above other than init.
bool IsStepAction(const std::string& name);

// The steps of a comma-separated list ("user_info,pay,pause,close_game"; blanks around names are
// dropped, empty items skipped). nullopt, with *error, for an unknown name.
std::optional<std::vector<GameStep>> ParseStepList(const std::string& list, std::string* error);

// The steps of an actions file: one step a line, a name optionally followed by a JSON object of members
// (`pay {"goods_id":"gem_5","is_sub":1}`); blank lines and lines starting with "#" are skipped.
// nullopt, with *error naming the line, for an unknown name or members that are not one JSON object.
std::optional<std::vector<GameStep>> ParseStepFile(const std::string& text, std::string* error);

// Records "<action>.<member>=<value>" (key "<action>.<member>"). False, with *error, when the action is
// not one of the names above or init, or when the member's default is a number and the value is not a
// decimal integer.
bool SetMemberOption(MemberOptions& options, const std::string& key, const std::string& value,
                     std::string* error);

// The JSON text of an action (compact, members in name order, no line end): the defaults of its name,
// then the member options, then the step's own members.
std::string ActionText(const GameStep& step, const MemberOptions& options, const std::string& actionId,
                       const std::string& language);

// Compact JSON text of a value, members in name order, no line end.
std::string CompactJson(const Json::Value& value);

}  // namespace samplegame
