#pragma once
// The fixture of the tests that run MessageBoxProgram, the program that opens one window of the message
// box library, and drive it from outside with the real tools/vesk-ui (headless, or on a display).

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "tests/messagebox/ChildProgram.h"
#include "tests/messagebox/OpenerProbe.h"
#include "tests/support/TestFiles.h"

namespace messagebox_test {

using Json = nlohmann::json;
namespace fs = std::filesystem;

inline const char* const kLanguages[] = {"en", "fr"};
inline const std::string kSite = "https://site.example.test";
inline const std::string kVersion = "4.5.6";

// The texts of a language file of the skin, by id (UTF-8).
inline std::map<std::string, std::string> LoadTexts(const std::string& code) {
    std::map<std::string, std::string> texts;
    pugi::xml_document document;
    const std::string path = std::string(VESK_SKIN_FOLDER) + "Language/lan_" + code + ".xml";
    EXPECT_TRUE(document.load_file(path.c_str())) << path;
    for (const auto& text : document.child("Language").children("Text")) {
        texts[text.attribute("id").value()] = text.child_value();
    }
    return texts;
}

// The first control of that name in a dump answer, or an empty object.
inline Json Control(const Json& dump, const std::string& name) {
    for (const auto& control : dump.value("controls", Json::array())) {
        if (control.value("name", "") == name) {
            return control;
        }
    }
    return Json::object();
}

inline std::vector<std::string> TextsOf(const Json& dump, const std::string& name) {
    std::vector<std::string> texts;
    for (const auto& control : dump.value("controls", Json::array())) {
        if (control.value("name", "") == name) {
            texts.push_back(control.value("text", ""));
        }
    }
    return texts;
}

class MessageBoxAcceptanceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The program's folder is this test's folder: it gets the build's skin archive.
        std::error_code error;
        fs::copy_file(fs::path(VESK_PROGRAM_FOLDER) / "Skin.zip", ProgramFolder() / "Skin.zip",
                      fs::copy_options::overwrite_existing, error);
        ASSERT_FALSE(error) << error.message();
    }

    static fs::path ProgramFolder() { return fs::path(VESK_MESSAGEBOX_PROGRAM).parent_path(); }

    void SetUp() override {
        testsupport::WriteBytes(ProgramFolder() / "Deployment.ini",
                                "[Deployment]\nSiteUrl=" + kSite +
                                    "\nPurchaseUrl=https://pay.example.test\n"
                                    "LoginSiteUrl=https://site.example.test/login-site\n"
                                    "LogSiteUrl=https://site.example.test/log-site\n"
                                    "CorporateUrl=https://corporate.example.test/\n"
                                    "SigningKey=9fd4e968be14a7d6af29763f25ef29a2\n"
                                    "ManifestKey=dfa64f4ed44bc5b95389c1ee39bb2fa0\n"
                                    "BridgeIv=eb4075c985b99f46055a4c9a3a80858f\n");
        WriteConfig("6");
    }

    void TearDown() override {
        std::error_code ignored;
        fs::remove(ProgramFolder() / "Deployment.ini", ignored);
        fs::remove(ProgramFolder() / "ZorvConfig.fig", ignored);
    }

    void WriteConfig(const std::string& toolTip) {
        testsupport::WriteBytes(ProgramFolder() / "ZorvConfig.fig",
                                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KivSystem>\n<Version Value=\"" +
                                    kVersion +
                                    "\"/>\n<LastLoginUser Value=\"player\"/>\n"
                                    "<LogServerAddr Ip=\"127.0.0.1\" Port=\"9000\"/>\n<ToolTip Value=\"" +
                                    toolTip + "\"/>\n</KivSystem>\n");
    }

    // Starts the program in `language` and waits for its "ready".
    std::unique_ptr<ChildProgram> Start(const std::string& language, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--language", language});
        std::vector<std::string> environment{"VESK_AUTOMATION=" + m_Socket,
                                             "VESK_OPENER=" + m_Opener.Script()};
        if (!m_Display.empty()) {
            environment.push_back("DISPLAY=" + m_Display);
        }
        auto program = std::make_unique<ChildProgram>(VESK_MESSAGEBOX_PROGRAM, arguments, environment);
        EXPECT_TRUE(program->Started());
        EXPECT_EQ(program->ReadLine(), std::optional<std::string>("ready"));
        return program;
    }

    // Runs vesk-ui with the arguments; its exit code, and its output in *output.
    int VeskUi(const std::vector<std::string>& arguments, std::string* output = nullptr) {
        std::vector<std::string> all{"--socket", m_Socket};
        all.insert(all.end(), arguments.begin(), arguments.end());
        ChildProgram ui(VESK_UI, all);
        EXPECT_TRUE(ui.Started());
        const std::string text = ui.ReadAll();
        if (output != nullptr) {
            *output = text;
        }
        return ui.Wait().value_or(-1);
    }

    // vesk-ui's JSON answer; an empty object when it failed.
    Json VeskUiJson(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "--json");
        std::string output;
        if (VeskUi(arguments, &output) != 0) {
            ADD_FAILURE() << "vesk-ui failed: " << output;
            return Json::object();
        }
        return Json::parse(output, nullptr, false);
    }

    // Waits for a window of the class to show, and returns its dump.
    Json AwaitAndDump(const std::string& windowClass) {
        EXPECT_EQ(VeskUi({"wait", windowClass, "--timeout", "30000"}), 0) << windowClass;
        return VeskUiJson({"dump", windowClass});
    }

    // The listed window of that class.
    Json ListedWindow(const std::string& windowClass) {
        for (const auto& window : VeskUiJson({"list"}).value("windows", Json::array())) {
            if (window.value("class", "") == windowClass) {
                return window;
            }
        }
        return Json::object();
    }

    static void ExpectEnd(ChildProgram& program, const std::vector<std::string>& lines) {
        for (const auto& line : lines) {
            EXPECT_EQ(program.ReadLine(), std::optional<std::string>(line));
        }
        EXPECT_EQ(program.Wait(), std::optional<int>(0));
    }

    testsupport::TempFolder m_Folder{"/tmp/vesk-mbox"};
    std::string m_Socket = m_Folder.Path() + "/ui.sock";
    OpenerProbe m_Opener;
    // The X display the programs show their windows on; empty: headless.
    std::string m_Display;
};

}  // namespace messagebox_test
