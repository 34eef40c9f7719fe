// platform-service --program-folder DIR [--port N] [--api-port N [--tls-cert FILE --tls-key FILE]]
//                  [--data FILE] [--packages DIR]
//
// Serves the platform's web service on 127.0.0.1 for the client in DIR: reads DIR/Deployment.ini (section
// [Deployment], SigningKey required), loads the demo data (default: platform-demo.json next to this program),
// prints "listening on http://127.0.0.1:PORT control-token TOKEN" once it accepts connections (the token
// opens its /__control/ paths) and serves until SIGINT or SIGTERM. With --api-port it also serves HTTPS on
// that port (0: chosen by the system), the API host of the provider-login helper, and the line reads
// "listening on http://127.0.0.1:PORT api https://127.0.0.1:APIPORT control-token TOKEN". Its certificate
// and key are, by default, the ones the build makes in dev-tls/ beside this program (server.pem and
// server.key, issued by the development CA dev-tls/ca.pem for 127.0.0.1 and localhost).
// Exit codes: 0 after a signal, 1 when the port cannot be bound, 2 for a wrong command line or missing
// settings or data. Messages go to standard error; standard output carries only the line above.
// The sample game's package is served from --packages, by default from the build's package folder next to
// this program's folder (../sample-game/package), when that exists.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "tools/platform-service/PlatformService.h"

namespace {

constexpr int kExitCannotListen = 1;
constexpr int kExitBadSetup = 2;
constexpr char kDemoDataName[] = "platform-demo.json";
// The sample game's package as the build leaves it, relative to this program's folder.
constexpr char kBuiltPackageFolder[] = "../sample-game/package";
// The development certificate the build makes, relative to this program's folder.
constexpr char kDevTlsFolder[] = "dev-tls/";

struct CommandLine {
    std::string programFolder;
    int port = 0;
    int apiPort = -1;
    std::string tlsCert;
    std::string tlsKey;
    std::string dataFile;
    std::string packageFolder;
};

int Usage(const std::string& problem) {
    std::cerr << "platform-service: " << problem << "\n"
              << "usage: platform-service --program-folder DIR [--port N] [--api-port N [--tls-cert FILE "
                 "--tls-key FILE]] [--data FILE] [--packages DIR]"
              << std::endl;
    return kExitBadSetup;
}

bool ParsePort(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    port = std::stoi(text);
    return port <= 65535;
}

std::string OwnFolder() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return "./";
    }
    std::string text(path, static_cast<std::size_t>(length));
    return text.substr(0, text.rfind('/') + 1);
}

int Run(int argc, char** argv) {
    CommandLine commandLine;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            return Usage("missing value after " + option);
        }
        const std::string value = argv[++i];
        if (option == "--program-folder") {
            commandLine.programFolder = value;
        } else if (option == "--port") {
            if (!ParsePort(value, commandLine.port)) {
                return Usage("not a port: " + value);
            }
        } else if (option == "--api-port") {
            if (!ParsePort(value, commandLine.apiPort)) {
                return Usage("not a port: " + value);
            }
        } else if (option == "--tls-cert") {
            commandLine.tlsCert = value;
        } else if (option == "--tls-key") {
            commandLine.tlsKey = value;
        } else if (option == "--data") {
            commandLine.dataFile = value;
        } else if (option == "--packages") {
            commandLine.packageFolder = value;
        } else {
            return Usage("unknown option " + option);
        }
    }
    if (commandLine.programFolder.empty()) {
        return Usage("--program-folder is required");
    }
    if (commandLine.programFolder.back() != '/') {
        commandLine.programFolder += '/';
    }
    if (commandLine.tlsCert.empty()) {
        commandLine.tlsCert = OwnFolder() + kDevTlsFolder + "server.pem";
    }
    if (commandLine.tlsKey.empty()) {
        commandLine.tlsKey = OwnFolder() + kDevTlsFolder + "server.key";
    }
    if (commandLine.dataFile.empty()) {
        commandLine.dataFile = OwnFolder() + kDemoDataName;
    }
    if (commandLine.packageFolder.empty()) {
        struct stat info {};
        const std::string built = OwnFolder() + kBuiltPackageFolder;
        if (::stat(built.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            commandLine.packageFolder = built;
        }
    }

    const std::string iniPath = commandLine.programFolder + "Deployment.ini";
    const auto settings = platform_service::ReadDeploymentSettings(iniPath);
    if (!settings) {
        std::cerr << "platform-service: cannot read the deployment settings " << iniPath << std::endl;
        return kExitBadSetup;
    }
    if (settings->signingKey.empty()) {
        std::cerr << "platform-service: " << iniPath << " has no SigningKey in section [Deployment]"
                  << std::endl;
        return kExitBadSetup;
    }

    platform_service::PlatformService::Options options;
    options.signingKey = settings->signingKey;
    options.corporateUrl = settings->corporateUrl;
    options.port = commandLine.port;
    options.apiPort = commandLine.apiPort;
    options.tlsCertFile = commandLine.tlsCert;
    options.tlsKeyFile = commandLine.tlsKey;
    options.packageFolder = commandLine.packageFolder;
    std::string error;
    if (!platform_service::LoadDemoData(commandLine.dataFile, options.data, error)) {
        std::cerr << "platform-service: demo data: " << error << std::endl;
        return kExitBadSetup;
    }

    // The signals are taken by sigwait below; blocked before any thread starts, so every thread inherits it.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    platform_service::PlatformService service(std::move(options));
    if (!service.Start()) {
        std::cerr << "platform-service: cannot listen on 127.0.0.1:" << commandLine.port;
        if (commandLine.apiPort >= 0) {
            std::cerr << " and, with " << commandLine.tlsCert
                      << " and its key, on 127.0.0.1:" << commandLine.apiPort;
        }
        std::cerr << std::endl;
        return kExitCannotListen;
    }
    // Only whoever started the service reads this line, and with it the token of the control paths.
    std::cout << "listening on http://127.0.0.1:" << service.Port();
    if (service.ApiPort() > 0) {
        std::cout << " api https://127.0.0.1:" << service.ApiPort();
    }
    std::cout << " control-token " << service.ControlToken() << std::endl;

    int received = 0;
    while (sigwait(&stopSignals, &received) != 0) {
    }
    service.Stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "platform-service: " << error.what() << std::endl;
    } catch (...) {
        std::cerr << "platform-service: unexpected failure" << std::endl;
    }
    return EXIT_FAILURE;
}
