// make-package --settings INI --program FILE --game-key FILE --out DIR [--parts N] [--name NAME]
//              [--actions FILE]
//
// Build-time packer of the sample game. Writes into DIR:
//   NAME.zip            the game package: the program (as "NAME", executable), veskmanifest.data,
//                       sample-game.ini (the values the program is built with, below) and, with --actions,
//                       that file as sample-game.actions (the steps the game runs when started without any)
//   NAME.zip.001 ...    the package cut into N parts of (nearly) equal size, read in order as one
//   parts.json          the parts list the web service hands out:
//                       {"data":[{"index":0,"file_name":"NAME.zip.001","file_size":...,"md5":"..."},...]}
// The manifest names the program and carries the game key (a text of 32 hexadecimal digits read
// from the game key file) enciphered with the deployment's ManifestKey (AES-128-CBC, key and
// initialisation vector both the manifest key, PKCS#7, Base64), as the client expects. A game is
// built with the platform's manifest key and the bridge's initialisation vector; the sample game reads
// them from sample-game.ini ([Bridge] ManifestKey= and Iv=, copied from the deployment settings).
// No key is printed. Exit code 0 on success, 1 on a failure (reason on standard error), 2 for a wrong
// command line.

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/sample-game/BridgeKeys.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/Crypto.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/MD5.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr char kPartsListName[] = "parts.json";

struct Options {
    std::string settings;
    std::string program;
    std::string gameKeyFile;
    std::string out;
    int parts = 2;
    std::string name = "sample-game";
    std::string actions;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string ReadGameKey(const std::string& path) {
    std::string key = ReadFile(path);
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) {
        key.pop_back();
    }
    if (key.size() != 32 || key.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        throw std::runtime_error(path + " does not hold a game key of 32 hexadecimal digits");
    }
    return key;
}

DeploymentSettings LoadSettings(const std::string& settingsPath) {
    std::string error;
    auto settings = DeploymentSettings::Load(CCharacterConversion::GetUnicodeFromeUtf8(settingsPath), &error);
    if (!settings) {
        throw std::runtime_error("deployment settings: " + error);
    }
    return std::move(*settings);
}

std::string EncipherGameKey(const std::string& gameKey, const DeploymentSettings& settings) {
    int cipherLength = 0;
    char* text = utility::AES_CBC_BASE64_Encrypt(
        reinterpret_cast<const unsigned char*>(gameKey.data()), static_cast<int>(gameKey.size()),
        settings.manifestKey.data(), 0, &cipherLength, settings.manifestKey.data());
    if (text == nullptr) {
        throw std::runtime_error("cannot encipher the game key");
    }
    std::string secret = text;
    std::free(text);
    return secret;
}

struct ZipEntry {
    std::string name;
    std::string bytes;
    int mode;
};

void WriteZip(const fs::path& path, const std::vector<ZipEntry>& entries, time_t mtime) {
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    if (archive_write_open_filename(writer, path.c_str()) != ARCHIVE_OK) {
        const std::string reason = archive_error_string(writer);
        archive_write_free(writer);
        throw std::runtime_error("cannot write " + path.string() + ": " + reason);
    }
    for (const ZipEntry& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, item.mode);
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.bytes.size()));
        archive_entry_set_mtime(entry, mtime, 0);
        const bool written = archive_write_header(writer, entry) == ARCHIVE_OK &&
                             archive_write_data(writer, item.bytes.data(), item.bytes.size()) ==
                                 static_cast<la_ssize_t>(item.bytes.size());
        archive_entry_free(entry);
        if (!written) {
            const std::string reason = archive_error_string(writer);
            archive_write_free(writer);
            throw std::runtime_error("cannot write " + path.string() + ": " + reason);
        }
    }
    const bool closed = archive_write_close(writer) == ARCHIVE_OK;
    archive_write_free(writer);
    if (!closed) {
        throw std::runtime_error("cannot finish " + path.string());
    }
}

void Run(const Options& options) {
    const fs::path out = options.out;
    fs::create_directories(out);

    const DeploymentSettings settings = LoadSettings(options.settings);
    nlohmann::json manifest;
    manifest["ExeRelativePath"] = options.name;
    manifest["SecretKey"] = EncipherGameKey(ReadGameKey(options.gameKeyFile), settings);
    const std::string gameSettings =
        std::string("; The platform's values the game is built with.\n[") + samplegame::kSettingsSection +
        "]\nManifestKey=" + settings.manifestKeyHex + "\nIv=" + settings.bridgeIvHex + "\n";

    struct stat programInfo {};
    const time_t mtime = ::stat(options.program.c_str(), &programInfo) == 0 ? programInfo.st_mtime : 0;
    const fs::path package = out / (options.name + ".zip");
    std::vector<ZipEntry> entries = {{options.name, ReadFile(options.program), 0755},
                                     {samplegame::kManifestFileName, manifest.dump() + "\n", 0644},
                                     {samplegame::kSettingsFileName, gameSettings, 0644}};
    if (!options.actions.empty()) {
        entries.push_back({samplegame::kActionsFileName, ReadFile(options.actions), 0644});
    }
    WriteZip(package, entries, mtime);

    // Parts left by an earlier build with more parts would be served as if they belonged.
    for (const auto& entry : fs::directory_iterator(out)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind(options.name + ".zip.", 0) == 0) {
            fs::remove(entry.path());
        }
    }
    const std::string bytes = ReadFile(package.string());
    const size_t count = static_cast<size_t>(options.parts);
    const size_t partSize = (bytes.size() + count - 1) / count;
    nlohmann::json list;
    list["data"] = nlohmann::json::array();
    for (size_t index = 0; index < count; ++index) {
        const size_t offset = std::min(bytes.size(), index * partSize);
        const std::string part = bytes.substr(offset, partSize);
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%03zu", index + 1);
        const std::string fileName = options.name + ".zip" + suffix;
        WriteFile(out / fileName, part);
        nlohmann::json entry;
        entry["index"] = index;
        entry["file_name"] = fileName;
        entry["file_size"] = static_cast<std::int64_t>(part.size());
        entry["md5"] = MD5(part).toString();
        list["data"].push_back(entry);
    }
    WriteFile(out / kPartsListName, list.dump() + "\n");
}

int Usage(const std::string& problem) {
    std::cerr << "make-package: " << problem << "\n"
              << "usage: make-package --settings INI --program FILE --game-key FILE --out DIR [--parts N] "
                 "[--name NAME] [--actions FILE]"
              << std::endl;
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::map<std::string, std::string*> texts = {{"--settings", &options.settings},
                                                 {"--program", &options.program},
                                                 {"--game-key", &options.gameKeyFile},
                                                 {"--out", &options.out},
                                                 {"--name", &options.name},
                                                 {"--actions", &options.actions}};
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            return Usage("missing value after " + option);
        }
        const std::string value = argv[i + 1];
        if (option == "--parts") {
            if (value.empty() || value.size() > 2 ||
                value.find_first_not_of("0123456789") != std::string::npos || std::stoi(value) < 1) {
                return Usage("--parts takes a number from 1 to 99");
            }
            options.parts = std::stoi(value);
        } else if (texts.count(option) != 0) {
            *texts[option] = value;
        } else {
            return Usage("unknown option " + option);
        }
    }
    if (options.settings.empty() || options.program.empty() || options.gameKeyFile.empty() ||
        options.out.empty()) {
        return Usage("--settings, --program, --game-key and --out are required");
    }
    if (options.name.empty() || options.name.find_first_of("/\\") != std::string::npos ||
        options.name == "." || options.name == "..") {
        return Usage("--name must be a plain file name");
    }
    try {
        Run(options);
    } catch (const std::exception& error) {
        std::cerr << "make-package: " << error.what() << std::endl;
        return kExitFailed;
    }
    return 0;
}
