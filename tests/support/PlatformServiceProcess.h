#pragma once
// Test harness: runs the platform service (tools/platform-service) as a process of its own and controls it
// over HTTP, so a test can aim the client's request code at a real web server on 127.0.0.1.
//
// A test program gets it with one line in its CMakeLists.txt, after its vesk_add_test:
//     vesk_use_platform_service(<test>)
// which defines VESK_PLATFORM_SERVICE (full path of the service program), VESK_PROGRAM_FOLDER (the build's
// program folder, holding the development Deployment.ini), makes the test depend on the program, and links
// cpp-httplib, jsoncpp and OpenSSL's crypto library, which this header uses.
//
// Contract
// - PlatformServiceProcess starts the service with a fresh temporary program folder (mkdtemp under $TMPDIR or
//   /tmp) holding a Deployment.ini with the build's keys (or the keys the test gives), on port 0, and waits
//   (up to Options::startLimit, 30 s by default) for its "listening on http://127.0.0.1:PORT control-token
//   TOKEN" line. When the
//   service does not start, the constructor records a test failure (ADD_FAILURE) with the reason and the
//   object reports Started() == false; tests should ASSERT_TRUE(service.Started()) before going on.
// - The service's standard error goes to the test's standard error (its messages show in the test's output).
// - Control calls (SetMisbehaviour, ClearMisbehaviour, Reset, Requests) are plain HTTP requests to the
//   service's reserved /__control/ paths, carrying the token the service printed (ControlHeaders()); they
//   block until answered (10 s limit) and report failure through their result (and ADD_FAILURE for Requests).
//   They may be called from any thread, also while client requests are in flight.
// - The destructor stops the service (SIGTERM, then waits; SIGKILL only if it has not ended after 20 s) and
//   removes the temporary program folder.
// - Not copyable or movable: one object is one running process.
//
// Routes are named "<ct>.<ac>" for requests routed by the query keys ct and ac ("/?ct=client&ac=echo" is
// "client.echo") and by their path for the others ("/pay"). Frame routes of the service: "client.echo"
// (signed; replies with the parameters it received as "data") and "client.hello" (unsigned).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>
#include <openssl/evp.h>

extern char** environ;

#ifndef VESK_PLATFORM_SERVICE
#error \
    "VESK_PLATFORM_SERVICE is not defined: call vesk_use_platform_service(<test>) in the test's CMakeLists.txt"
#endif
#ifndef VESK_PROGRAM_FOLDER
#error \
    "VESK_PROGRAM_FOLDER is not defined: call vesk_use_platform_service(<test>) in the test's CMakeLists.txt"
#endif

namespace vesk_test {

// The [Deployment] section of a Deployment.ini. An empty member is left out when the file is written.
struct DeploymentKeys {
    std::string siteUrl;
    std::string purchaseUrl;
    std::string loginSiteUrl;
    std::string logSiteUrl;
    std::string corporateUrl;  // the corporate site's root (a page of the service in development)
    std::string apiSiteUrl;  // the provider-login helper's API host (the service's HTTPS listener)
    std::string signingKey;
    std::string manifestKey;
    std::string bridgeIv;
};

// One route's misbehaviour. Effects combine: the delay comes first, then the status; the body is the route's
// normal reply unless `body` replaces it (or, without `body`, `notJson` replaces it with a text that is not
// JSON); `cutAfter` then sends only that many bytes of the body while the declared Content-Length stays the
// full length, and closes the connection, so the client's read fails.
struct ServiceMisbehaviour {
    std::string route;                    // route name, see above
    int delayMs = 0;                      // milliseconds before the reply
    int status = 0;                       // HTTP status of the reply; 0 keeps the route's own
    std::optional<std::string> body;      // replaces the reply body
    std::optional<std::size_t> cutAfter;  // bytes of the body actually sent
    bool notJson = false;                 // replaces the body with a text that is not JSON
};

// How a service run that was expected to end ended.
struct ServiceExit {
    bool exited = false;  // false: did not end within the limit (it was then killed) or could not start
    int exitCode = -1;    // the exit code when it exited normally; 128 + signal when ended by a signal
    std::string standardOutput;
    std::string standardError;
};

// The signature the service expects, computed independently of the client's code: every parameter except
// "sign", in byte-wise key order, as "key=value&" with the raw values (the last "&" kept), then the signing
// key; SHA-256 as 64 lower-case hexadecimal characters.
inline std::string ComputeServiceSign(const std::map<std::string, std::string>& params,
                                      const std::string& signingKey) {
    std::string text;
    for (const auto& [key, value] : params) {
        if (key == "sign") {
            continue;
        }
        text += key + "=" + value + "&";
    }
    text += signingKey;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0f];
    }
    return hex;
}

// Copies `params` and adds the parameter "sign" computed with `signingKey`.
inline std::map<std::string, std::string> SignedParams(std::map<std::string, std::string> params,
                                                       const std::string& signingKey) {
    params["sign"] = ComputeServiceSign(params, signingKey);
    return params;
}

namespace detail {

inline std::string Trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) {
        return {};
    }
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

inline std::string ProgramFolderPath() {
    std::string folder = VESK_PROGRAM_FOLDER;
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

inline std::string MakeTempFolder(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        return {};
    }
    return std::string(buffer.data()) + "/";
}

// Waits for the child to end, up to `limit`; returns its wait status, or nothing if it is still running.
inline std::optional<int> WaitForExit(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (pidfd >= 0) {
                close(pidfd);
            }
            return status;
        }
        if (done < 0 && errno != EINTR) {
            if (pidfd >= 0) {
                close(pidfd);
            }
            return -1;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            if (pidfd >= 0) {
                close(pidfd);
            }
            return std::nullopt;
        }
        if (pidfd >= 0) {
            pollfd entry{pidfd, POLLIN, 0};
            poll(&entry, 1, static_cast<int>(left.count()));
        } else {
            // Kernels without pidfd: look again shortly.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left.count(), 20)));
        }
    }
}

inline int ExitCodeOf(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

// Spawns the service with `args`, its standard output to `stdoutFd` and, when `stderrFd` >= 0, its standard
// error to `stderrFd`. Returns the pid, or -1.
inline pid_t SpawnService(const std::vector<std::string>& args, int stdoutFd, int stderrFd) {
    std::vector<std::string> argvText;
    argvText.push_back(VESK_PLATFORM_SERVICE);
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argvText) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    if (stderrFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
    }
    pid_t pid = -1;
    const int result = posix_spawn(&pid, argvText[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? pid : -1;
}

}  // namespace detail

// Reads the [Deployment] section of `path` (an INI file). Missing file or keys give empty members.
inline DeploymentKeys ReadDeploymentKeys(const std::string& path) {
    DeploymentKeys keys;
    std::ifstream file(path);
    std::string line;
    bool inSection = false;
    while (std::getline(file, line)) {
        line = detail::Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') {
            continue;
        }
        if (line.front() == '[') {
            inSection = line == "[Deployment]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inSection || equals == std::string::npos) {
            continue;
        }
        const std::string key = detail::Trim(line.substr(0, equals));
        const std::string value = detail::Trim(line.substr(equals + 1));
        if (key == "SiteUrl") {
            keys.siteUrl = value;
        } else if (key == "PurchaseUrl") {
            keys.purchaseUrl = value;
        } else if (key == "LoginSiteUrl") {
            keys.loginSiteUrl = value;
        } else if (key == "LogSiteUrl") {
            keys.logSiteUrl = value;
        } else if (key == "CorporateUrl") {
            keys.corporateUrl = value;
        } else if (key == "SigningKey") {
            keys.signingKey = value;
        } else if (key == "ManifestKey") {
            keys.manifestKey = value;
        } else if (key == "BridgeIv") {
            keys.bridgeIv = value;
        }
    }
    return keys;
}

// The keys of the build's program folder (the development settings).
inline DeploymentKeys BuildDeploymentKeys() {
    return ReadDeploymentKeys(detail::ProgramFolderPath() + "Deployment.ini");
}

// Writes `folder`/Deployment.ini (folder with or without a trailing "/") with the non-empty keys.
// Returns false when the file cannot be written.
[[nodiscard]] inline bool WriteDeploymentIni(const std::string& folder, const DeploymentKeys& keys) {
    std::string path = folder;
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    std::ofstream file(path + "Deployment.ini", std::ios::trunc);
    if (!file) {
        return false;
    }
    file << "[Deployment]\n";
    const std::pair<const char*, const std::string*> entries[] = {
        {"SiteUrl", &keys.siteUrl},           {"PurchaseUrl", &keys.purchaseUrl},
        {"LoginSiteUrl", &keys.loginSiteUrl}, {"LogSiteUrl", &keys.logSiteUrl},
        {"CorporateUrl", &keys.corporateUrl}, {"ApiSiteUrl", &keys.apiSiteUrl},
        {"SigningKey", &keys.signingKey},     {"ManifestKey", &keys.manifestKey},
        {"BridgeIv", &keys.bridgeIv},
    };
    for (const auto& [name, value] : entries) {
        if (!value->empty()) {
            file << name << "=" << *value << "\n";
        }
    }
    file.flush();
    return static_cast<bool>(file);
}

// Runs the service with `args` until it ends (it is expected to refuse to start), capturing its output.
// Blocks up to `limit`; a service still running then is killed and reported with exited == false.
inline ServiceExit RunPlatformServiceToExit(const std::vector<std::string>& args,
                                            std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    ServiceExit result;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    if (out == nullptr || err == nullptr) {
        if (out != nullptr) {
            std::fclose(out);
        }
        if (err != nullptr) {
            std::fclose(err);
        }
        return result;
    }
    const pid_t pid = detail::SpawnService(args, fileno(out), fileno(err));
    if (pid > 0) {
        const auto status = detail::WaitForExit(pid, limit);
        if (status) {
            result.exited = true;
            result.exitCode = detail::ExitCodeOf(*status);
        } else {
            kill(pid, SIGKILL);
            detail::WaitForExit(pid, std::chrono::seconds(20));
        }
    }
    const auto readAll = [](std::FILE* file) {
        std::string text;
        std::rewind(file);
        char buffer[4096];
        std::size_t count = 0;
        while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            text.append(buffer, count);
        }
        std::fclose(file);
        return text;
    };
    result.standardOutput = readAll(out);
    result.standardError = readAll(err);
    return result;
}

class PlatformServiceProcess {
public:
    struct Options {
        std::optional<DeploymentKeys> keys;  // the service's Deployment.ini; default: the build's keys
        std::string dataFile;                // --data; empty: the service's own demo data
        std::vector<std::string> extraArgs;  // more arguments, after the others
        std::chrono::milliseconds startLimit{30000};
    };

    PlatformServiceProcess() : PlatformServiceProcess(Options{}) {}

    explicit PlatformServiceProcess(Options options) {
        m_Keys = options.keys ? *options.keys : BuildDeploymentKeys();
        m_Folder = detail::MakeTempFolder("vesk-service-");
        if (m_Folder.empty()) {
            Fail("cannot make a temporary program folder");
            return;
        }
        if (!WriteDeploymentIni(m_Folder, m_Keys)) {
            Fail("cannot write " + m_Folder + "Deployment.ini");
            return;
        }
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            Fail("cannot make a pipe");
            return;
        }
        m_StdoutFd = pipeFds[0];
        std::vector<std::string> args = {"--program-folder", m_Folder, "--port", "0"};
        if (!options.dataFile.empty()) {
            args.push_back("--data");
            args.push_back(options.dataFile);
        }
        args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
        m_Pid = detail::SpawnService(args, pipeFds[1], -1);
        close(pipeFds[1]);
        if (m_Pid <= 0) {
            m_Pid = -1;
            Fail(std::string("cannot start ") + VESK_PLATFORM_SERVICE);
            return;
        }
        ReadListeningLine(options.startLimit);
    }

    ~PlatformServiceProcess() {
        Stop();
        if (m_StdoutFd >= 0) {
            close(m_StdoutFd);
        }
        if (!m_Folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_Folder, ignored);
        }
    }

    PlatformServiceProcess(const PlatformServiceProcess&) = delete;
    PlatformServiceProcess& operator=(const PlatformServiceProcess&) = delete;

    bool Started() const { return m_Port > 0; }
    const std::string& StartError() const { return m_StartError; }
    int Port() const { return m_Port; }
    // The HTTPS listener's port when the service was started with "--api-port", else 0.
    int ApiPort() const { return m_ApiPort; }
    pid_t Pid() const { return m_Pid; }
    // "http://127.0.0.1:PORT", without a trailing "/".
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_Port); }
    const std::string& SigningKey() const { return m_Keys.signingKey; }
    const DeploymentKeys& Keys() const { return m_Keys; }
    // The service's temporary program folder, with a trailing "/".
    const std::string& ProgramFolder() const { return m_Folder; }

    // The keys of this service with SiteUrl = BaseUrl(), PurchaseUrl = BaseUrl() + "/pay",
    // LoginSiteUrl = BaseUrl() + "/login-site", LogSiteUrl = BaseUrl() + "/log-site" and CorporateUrl =
    // BaseUrl() + "/corporate/": what a client talking to this service has in its Deployment.ini.
    DeploymentKeys ClientKeys() const {
        DeploymentKeys keys = m_Keys;
        keys.siteUrl = BaseUrl();
        keys.purchaseUrl = BaseUrl() + "/pay";
        keys.loginSiteUrl = BaseUrl() + "/login-site";
        keys.logSiteUrl = BaseUrl() + "/log-site";
        keys.corporateUrl = BaseUrl() + "/corporate/";
        if (m_ApiPort > 0) {
            keys.apiSiteUrl = "https://127.0.0.1:" + std::to_string(m_ApiPort);
        }
        return keys;
    }

    // Writes `folder`/Deployment.ini with ClientKeys() (the client side's program folder in a test).
    [[nodiscard]] bool WriteClientDeployment(const std::string& folder) const {
        return WriteDeploymentIni(folder, ClientKeys());
    }

    // Sets `m.route`'s misbehaviour, replacing an earlier one of that route. True when the service accepted
    // it.
    [[nodiscard]] bool SetMisbehaviour(const ServiceMisbehaviour& m) {
        Json::Value body(Json::objectValue);
        body["route"] = m.route;
        body["delay_ms"] = m.delayMs;
        body["status"] = m.status;
        if (m.body) {
            body["body"] = *m.body;
        }
        if (m.cutAfter) {
            body["cut_after"] = static_cast<Json::UInt64>(*m.cutAfter);
        }
        body["not_json"] = m.notJson;
        return PostControl("/__control/misbehave", body);
    }

    // Lets `route` behave normally again.
    [[nodiscard]] bool ClearMisbehaviour(const std::string& route) {
        Json::Value body(Json::objectValue);
        body["route"] = route;
        return PostControl("/__control/clear", body);
    }

    // The demo account `loginId` goes by `name` from now on. True when the service accepted it.
    [[nodiscard]] bool RenameAccount(const std::string& loginId, const std::string& name) {
        Json::Value body(Json::objectValue);
        body["login_id"] = loginId;
        body["name"] = name;
        return PostControl("/__control/rename", body);
    }

    // Clears every misbehaviour and the request log.
    [[nodiscard]] bool Reset() { return PostControl("/__control/reset", Json::Value(Json::objectValue)); }

    // The request log, oldest first: an array of objects
    //   {"method", "path", "route", "params": {name: value}, "query": the query as sent, "body": a form body
    //    (else its size), "headers": {lower-case name: value} (every header), "signature_ok": bool (true also
    //    for unsigned routes), "time": ms since the epoch}
    // Values of passwords, codes, auths, tokens and cookies are masked as "***" (an empty one stays empty).
    // Control requests are not logged. On failure: records a test failure and returns null.
    Json::Value Requests() {
        auto client = MakeClient();
        auto reply = client.Get("/__control/requests", ControlHeaders());
        Json::Value parsed;
        if (!reply || reply->status != 200 || !ParseJson(reply->body, parsed) || !parsed.isArray()) {
            ADD_FAILURE() << "the platform service's request log could not be read";
            return Json::Value();
        }
        return parsed;
    }

    // The captcha sessions handed out so far, oldest first: [{"session_id", "code", "used"}]. On failure:
    // records a test failure and returns null.
    Json::Value Captchas() {
        auto client = MakeClient();
        auto reply = client.Get("/__control/captchas", ControlHeaders());
        Json::Value parsed;
        if (!reply || reply->status != 200 || !ParseJson(reply->body, parsed) || !parsed.isArray()) {
            ADD_FAILURE() << "the platform service's captcha sessions could not be read";
            return Json::Value();
        }
        return parsed;
    }

    // The logged requests of one route, oldest first.
    Json::Value RequestsOf(const std::string& route) {
        Json::Value all = Requests();
        Json::Value result(Json::arrayValue);
        for (const auto& entry : all) {
            if (entry["route"].asString() == route) {
                result.append(entry);
            }
        }
        return result;
    }

    // The header that opens the service's control paths.
    httplib::Headers ControlHeaders() const { return {{"X-Control-Token", m_ControlToken}}; }

    // An HTTP client for this service with generous limits (10 s to connect and to read).
    httplib::Client MakeClient() const {
        httplib::Client client("127.0.0.1", m_Port);
        client.set_connection_timeout(std::chrono::seconds(10));
        client.set_read_timeout(std::chrono::seconds(10));
        client.set_write_timeout(std::chrono::seconds(10));
        return client;
    }

    // Stops the service (SIGTERM, then waits up to 20 s; SIGKILL after that) and returns its exit code
    // (128 + signal when ended by a signal), or -1 when it was not running. Blocks.
    int Stop() {
        if (m_Pid <= 0) {
            return -1;
        }
        kill(m_Pid, SIGTERM);
        auto status = detail::WaitForExit(m_Pid, std::chrono::seconds(20));
        if (!status) {
            kill(m_Pid, SIGKILL);
            status = detail::WaitForExit(m_Pid, std::chrono::seconds(20));
        }
        m_Pid = -1;
        m_Port = 0;
        return status ? detail::ExitCodeOf(*status) : -1;
    }

    static bool ParseJson(const std::string& text, Json::Value& out) {
        Json::CharReaderBuilder builder;
        std::string errors;
        std::istringstream stream(text);
        return Json::parseFromStream(builder, stream, &out, &errors);
    }

private:
    void Fail(const std::string& reason) {
        m_StartError = reason;
        ADD_FAILURE() << "platform service did not start: " << reason;
    }

    void ReadListeningLine(std::chrono::milliseconds limit) {
        static const std::string kPrefix = "listening on http://127.0.0.1:";
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string text;
        while (text.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                Fail("no \"listening on\" line within " + std::to_string(limit.count()) + " ms");
                return;
            }
            pollfd entry{m_StdoutFd, POLLIN, 0};
            const int ready = poll(&entry, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0) {
                continue;
            }
            char buffer[256];
            const ssize_t count = read(m_StdoutFd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                const auto status = detail::WaitForExit(m_Pid, std::chrono::seconds(5));
                if (status) {
                    m_Pid = -1;
                    Fail("it ended with exit code " + std::to_string(detail::ExitCodeOf(*status)) +
                         " before listening (see its standard error above)");
                } else {
                    Fail("it closed its standard output before listening");
                }
                return;
            }
            text.append(buffer, static_cast<std::size_t>(count));
        }
        const std::string line = text.substr(0, text.find('\n'));
        if (line.rfind(kPrefix, 0) != 0) {
            Fail("unexpected first line \"" + line + "\"");
            return;
        }
        m_Port = std::atoi(line.c_str() + kPrefix.size());
        if (m_Port <= 0) {
            Fail("no port in \"" + line + "\"");
        }
        static const std::string kApi = " api https://127.0.0.1:";
        const size_t api = line.find(kApi);
        if (api != std::string::npos) {
            m_ApiPort = std::atoi(line.c_str() + api + kApi.size());
        }
        static const std::string kToken = " control-token ";
        const size_t token = line.find(kToken);
        if (token == std::string::npos) {
            Fail("no control token in the \"listening on\" line");
            return;
        }
        m_ControlToken = line.substr(token + kToken.size());
    }

    bool PostControl(const std::string& path, const Json::Value& body) {
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        auto client = MakeClient();
        auto reply =
            client.Post(path.c_str(), ControlHeaders(), Json::writeString(writer, body), "application/json");
        return reply && reply->status == 200;
    }

    DeploymentKeys m_Keys;
    std::string m_Folder;
    std::string m_StartError;
    int m_StdoutFd = -1;
    pid_t m_Pid = -1;
    int m_Port = 0;
    int m_ApiPort = 0;
    std::string m_ControlToken;
};

}  // namespace vesk_test
