// Costs of a web-service request. First paired with its bare peer (bench/Pairs.h): a signed request
// through the client's request thread against the platform service on loopback, and a libcurl GET of
// the same address with the same signed parameters on a new connection each, one and eight at a time, quiet
// and with every processor busy in another process (goals: at most 1.5x libcurl quiet, 3x busy), and quiet
// against the same libcurl GET handed to a worker thread kept waiting for it (the floor of the shape); then
// libcurl reusing one connection to the service, which must answer at once (no small write waiting for an
// acknowledgement); the processor time of a request against libcurl's before it. Then round trips with 1 and
// 8 requests in flight (items per second = requests per second), and what a request costs apart from the
// network (starting and freeing its thread, signing its parameters, parsing a 10 KiB reply, each alone and
// all together; a 10 KiB reply is to parse at 100 MB/s or more), beside the JSON library's own parse of the
// same reply (also paired, A B A B).
//
//   RequestBench --profile project|handover|libcurl N
//       only N requests of one side, one at a time, for perf or strace

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <json/json.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/Pairs.h"
#include "commlib/HttpThreadBase.h"
#include "platform/winapi/CodePage.h"
#include "tools/platform-service/PlatformService.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/ResponseParams.h"
#include "utilitylib/VeskUtils.h"

#ifndef VESK_PROGRAM_FOLDER
#error "VESK_PROGRAM_FOLDER (the build's program folder) is not defined"
#endif

namespace {

// Set when the request object has been freed: the end of a request as its creator never sees it. It
// outlives the requests that set it (one per waiting thread), so the waiter is woken after the lock is
// released and does not wake only to wait for the lock.
class Freed {
public:
    void Set() {
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_Done = true;
        }
        m_Changed.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait(lock, [&] { return m_Done; });
        m_Done = false;
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_Done = false;
};

enum class Work {
    kNothing,    // Run returns at once: the threads' cost alone
    kOverhead,   // everything of a request but the network: sign, add the parameters, parse a reply
    kRoundTrip,  // a signed GET to the service, the reply read whole and parsed
};

std::string MakeReply(size_t size) {
    std::string items;
    for (int i = 0; items.size() + 200 < size; ++i) {
        items += (i == 0 ? "" : ",");
        items += R"({"gameId":)" + std::to_string(1000 + i) + R"(,"name":"Game )" + std::to_string(i) +
                 R"(","icon":"https://img.example.test/icons/)" + std::to_string(i) +
                 R"(.png","online":true})";
    }
    std::string reply = R"({"state":true,"code":0,"showCode":0,"msg":"ok","data":{"list":[)" + items + "]}}";
    reply.resize(std::max(reply.size(), size), ' ');
    return reply;
}

const std::string& TenKiBReply() {
    static const std::string reply = MakeReply(10 * 1024);
    return reply;
}

// The client id is read once: each call prints a line, which would swamp the bench's output.
const std::string& ClientId() {
    static const std::string clientId = VeskConfig::VeskUtils::GetClientId();
    return clientId;
}

std::map<std::string, std::string> RequestParams() {
    return {
        {"ct", "client"}, {"ac", "echo"}, {"userId", "1234567"}, {"gameId", "100"}, {"clientId", ClientId()}};
}

class BenchRequest : public CHttpThreadBase {
public:
    BenchRequest(Work work, std::wstring address, Freed& freed, std::atomic<long>& failures)
        : m_Work(work), m_Address(std::move(address)), m_Freed(freed), m_Failures(failures) {
        m_TimeOut = 30000;
    }
    ~BenchRequest() override { m_Freed.Set(); }

private:
    void Run() override {
        if (m_Work == Work::kNothing) {
            return;
        }
        try {
            std::map<std::string, std::string> params = RequestParams();
            const std::string sign = VeskConfig::VeskUtils::GenerateSignature(params);
            params["sign"] = sign;
            for (const auto& [name, value] : params) {
                if (name != "ct" && name != "ac") {
                    m_HttpClient.AddParam(winapi::Utf8ToWide(name), winapi::Utf8ToWide(value), 0);
                }
            }
            std::string reply;
            if (m_Work == Work::kOverhead) {
                reply = TenKiBReply();
            } else {
                m_Response = m_HttpClient.RequestGet(m_Address, FALSE);
                char buffer[16384];
                while (const DWORD count = m_Response->ReadContent(buffer, sizeof buffer)) {
                    reply.append(buffer, count);
                }
            }
            const CResponseParams parsed(reply.c_str());
            if (!ClaimOutcome() || !parsed.state) {
                ++m_Failures;
            }
        } catch (const httpclientexceptionW&) {
            ++m_Failures;
        }
    }

    Work m_Work;
    std::wstring m_Address;
    Freed& m_Freed;
    std::atomic<long>& m_Failures;
};

// The platform service in this process, with the build's development settings on both sides.
class Service {
public:
    static Service& Get() {
        static Service service;
        return service;
    }
    bool Running() const { return m_Running; }
    std::wstring EchoAddress() const {
        return L"http://127.0.0.1:" + std::to_wstring(m_Service->Port()) + L"/?ct=client&ac=echo";
    }

private:
    Service() {
        DeploymentSettings::UseFile(winapi::Utf8ToWide(std::string(VESK_PROGRAM_FOLDER) + "Deployment.ini"));
        std::string error;
        const auto settings = DeploymentSettings::Get(&error);
        if (!settings) {
            std::fprintf(stderr, "RequestBench: %s\n", error.c_str());
            return;
        }
        platform_service::PlatformService::Options options;
        options.signingKey = settings->signingKey;
        m_Service = std::make_unique<platform_service::PlatformService>(options);
        m_Running = m_Service->Start();
    }

    std::unique_ptr<platform_service::PlatformService> m_Service;
    bool m_Running = false;
};

void RunRequests(benchmark::State& state, Work work) {
    Service& service = Service::Get();
    if (!service.Running()) {
        state.SkipWithError("the platform service did not start");
        return;
    }
    std::atomic<long> failures{0};
    thread_local Freed freed;
    for (auto _ : state) {
        if (!(new BenchRequest(work, service.EchoAddress(), freed, failures))->Start(true)) {
            state.SkipWithError("a request thread could not be started");
            return;
        }
        freed.Wait();
    }
    if (failures != 0) {
        state.SkipWithError("requests failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_JsonLibraryParse10KiBReply(benchmark::State& state) {
    const std::string& reply = TenKiBReply();
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    for (auto _ : state) {
        Json::Value root;
        std::string errors;
        benchmark::DoNotOptimize(reader->parse(reply.data(), reply.data() + reply.size(), &root, &errors));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_JsonLibraryParse10KiBReply);

using Clock = std::chrono::steady_clock;
constexpr int kRequestsPerMeasurement = 400;

size_t Discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

// `count` requests on each of `parallel` threads, each thread one request at a time; microseconds per
// request of one thread (the time of the whole run over the requests of one thread).
double MicrosPerRequest(int parallel, int count, const std::function<bool()>& request) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    const Clock::time_point start = Clock::now();
    for (int t = 0; t < parallel; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < count; ++i) {
                if (!request()) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (failures != 0) {
        std::fprintf(stderr, "RequestBench: %d requests failed\n", failures.load());
        std::exit(1);
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
}

// The project: one signed request through a request thread, waiting until its object is freed.
bool ProjectRequest(const std::wstring& address) {
    std::atomic<long> failures{0};
    thread_local Freed freed;
    if (!(new BenchRequest(Work::kRoundTrip, address, freed, failures))->Start(true)) {
        return false;
    }
    freed.Wait();
    return failures == 0;
}

// The peer: a libcurl GET of the same address on a new connection, the reply read and dropped.
bool CurlRequest(CURL* easy, const std::string& address) {
    curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    return curl_easy_perform(easy) == CURLE_OK;
}

// The floor of a request handed to a worker thread: the same libcurl GET, run on one thread kept waiting
// for it, the caller woken when it is done. What the request base adds beyond the hand-over itself.
class HandOver {
public:
    explicit HandOver(std::string address) : m_Address(std::move(address)), m_Worker([this] { Serve(); }) {}
    ~HandOver() {
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_Quit = true;
        }
        m_Changed.notify_all();
        m_Worker.join();
    }
    bool Request() {
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_Asked = true;
        }
        m_Changed.notify_all();
        m_Freed.Wait();
        return m_Ok;
    }

private:
    void Serve() {
        const std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), curl_easy_cleanup);
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_Lock);
                m_Changed.wait(lock, [&] { return m_Asked || m_Quit; });
                if (m_Quit) {
                    return;
                }
                m_Asked = false;
            }
            m_Ok = CurlRequest(easy.get(), m_Address);
            m_Freed.Set();
        }
    }

    std::string m_Address;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_Asked = false;
    bool m_Quit = false;
    bool m_Ok = false;
    Freed m_Freed;
    std::thread m_Worker;
};

// The same request as the project's for libcurl: its signed parameters in the query (all plain ASCII).
std::string SignedAddress(const std::wstring& address) {
    std::string narrow = winapi::WideToUtf8(address);
    std::map<std::string, std::string> params = RequestParams();
    params["sign"] = VeskConfig::VeskUtils::GenerateSignature(params);
    for (const auto& [name, value] : params) {
        if (name != "ct" && name != "ac") {
            narrow += "&" + name + "=" + value;
        }
    }
    return narrow;
}

void CompareWithLibcurl(const char* condition, int parallel) {
    Service& service = Service::Get();
    const std::wstring address = service.EchoAddress();
    const std::string narrow = SignedAddress(address);
    const int count = kRequestsPerMeasurement / parallel;
    bench::ComparePairs(
        std::string("one signed request vs libcurl GET, ") + std::to_string(parallel) + " at a time, " +
            condition + " (goal: ratio <= 1.5 quiet, <= 3 busy)",
        "us per request", 5,
        [&] { return MicrosPerRequest(parallel, count, [&] { return ProjectRequest(address); }); },
        [&] {
            return MicrosPerRequest(parallel, count, [&] {
                thread_local const std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(),
                                                                               curl_easy_cleanup);
                return CurlRequest(easy.get(), narrow);
            });
        });
}

// The request against the floor of its shape: the same libcurl GET handed to a worker thread kept waiting
// for it (one hand-over, one wake of the caller), on the address the project signs itself. What the request
// base, the kit, the signature and the reply's parse add beyond handing a request to a thread.
void CompareWithHandOver() {
    const std::wstring address = Service::Get().EchoAddress();
    HandOver handOver(SignedAddress(address));
    bench::ComparePairs(
        "one signed request vs the same libcurl GET handed to a waiting worker thread, 1 at a "
        "time, quiet (the floor of a request on a worker thread)",
        "us per request", 5,
        [&] { return MicrosPerRequest(1, kRequestsPerMeasurement, [&] { return ProjectRequest(address); }); },
        [&] { return MicrosPerRequest(1, kRequestsPerMeasurement, [&] { return handOver.Request(); }); });
}

// The processor time of the whole process (every thread, the service's too) per request, one at a time:
// what the request path costs apart from waiting, which a machine busy with other work hardly changes.
void CompareProcessorTimeWithLibcurl() {
    const std::wstring address = Service::Get().EchoAddress();
    const std::string narrow = SignedAddress(address);
    const auto cpuMicrosPerRequest = [](const std::function<bool()>& request) {
        const double start = bench::ProcessSeconds();
        MicrosPerRequest(1, kRequestsPerMeasurement, request);
        return (bench::ProcessSeconds() - start) * 1e6 / kRequestsPerMeasurement;
    };
    const std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), curl_easy_cleanup);
    bench::ComparePairs(
        "processor time of one signed request vs a libcurl GET, 1 at a time (both with the service's)",
        "us per request", 5, [&] { return cpuMicrosPerRequest([&] { return ProjectRequest(address); }); },
        [&] { return cpuMicrosPerRequest([&] { return CurlRequest(easy.get(), narrow); }); });
}

// libcurl on one kept-alive connection to the service: the service must answer each request at once.
void KeptAliveConnection() {
    const std::string address = winapi::WideToUtf8(Service::Get().EchoAddress());
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    std::vector<double> micros;
    for (int i = 0; i < 101; ++i) {
        const Clock::time_point start = Clock::now();
        if (curl_easy_perform(easy) != CURLE_OK) {
            std::fprintf(stderr, "RequestBench: a kept-alive request failed\n");
            std::exit(1);
        }
        if (i > 0) {  // the first one connects
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    long connects = 0;
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
    curl_easy_cleanup(easy);
    const bench::Spread spread = bench::SpreadOf(micros);
    std::printf(
        "libcurl, one kept-alive connection to the service: best %.1f, median %.1f, worst %.1f us per "
        "request (100 requests; goal: no delayed acknowledgement, far below 1 ms)\n",
        spread.best, spread.median, spread.worst);
}

// Megabytes per second of `parse` over the 10 KiB reply, parsed `kParsesPerMeasurement` times.
constexpr int kParsesPerMeasurement = 2000;

double ParseMegabytesPerSecond(const std::function<bool(const std::string&)>& parse) {
    const std::string& reply = TenKiBReply();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kParsesPerMeasurement; ++i) {
        if (!parse(reply)) {
            std::fprintf(stderr, "RequestBench: the reply did not parse\n");
            std::exit(1);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return static_cast<double>(reply.size()) * kParsesPerMeasurement / seconds / 1e6;
}

// The reply's parse (CResponseParams) against the JSON library's own parse of the same text: what the
// parse costs beyond the library's (goal: 100 MB/s; the library's own rate is its ceiling).
void CompareParseWithJsonLibrary() {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    bench::ComparePairs(
        "10 KiB reply parsed vs the JSON library's own parse of it (goal: 100 MB/s, nothing beyond the "
        "library's own cost)",
        "MB/s", 9,
        [] {
            return ParseMegabytesPerSecond([](const std::string& reply) {
                const CResponseParams parsed(reply.c_str());
                return parsed.state;
            });
        },
        [&] {
            return ParseMegabytesPerSecond([&](const std::string& reply) {
                Json::Value root;
                std::string errors;
                return reader->parse(reply.data(), reply.data() + reply.size(), &root, &errors);
            });
        },
        false);
}

void BM_RoundTrip(benchmark::State& state) {
    RunRequests(state, Work::kRoundTrip);
}
BENCHMARK(BM_RoundTrip)->Threads(1)->Threads(8)->UseRealTime();

void BM_RequestOverhead(benchmark::State& state) {
    RunRequests(state, Work::kOverhead);
}
BENCHMARK(BM_RequestOverhead)->Threads(1)->Threads(8)->UseRealTime();

void BM_ThreadsStartAndFree(benchmark::State& state) {
    RunRequests(state, Work::kNothing);
}
BENCHMARK(BM_ThreadsStartAndFree)->Threads(1)->Threads(8)->UseRealTime();

void BM_Signature(benchmark::State& state) {
    Service::Get();  // the settings hold the signing key
    const std::map<std::string, std::string> params = RequestParams();
    for (auto _ : state) {
        benchmark::DoNotOptimize(VeskConfig::VeskUtils::GenerateSignature(params));
    }
}
BENCHMARK(BM_Signature);

void BM_Parse10KiBReply(benchmark::State& state) {
    const std::string& reply = TenKiBReply();
    for (auto _ : state) {
        const CResponseParams parsed(reply.c_str());
        benchmark::DoNotOptimize(parsed.state);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_Parse10KiBReply);

}  // namespace

int main(int argc, char** argv) {
    // The client id is kept in the user's data folder: the bench keeps its own, removed at the end.
    char pattern[] = "/tmp/vesk-requestbench-XXXXXX";
    const char* dataHome = mkdtemp(pattern);
    if (dataHome != nullptr) {
        setenv("XDG_DATA_HOME", dataHome, 1);
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (!Service::Get().Running()) {
        std::fprintf(stderr, "RequestBench: the platform service did not start\n");
        return 1;
    }
    // --profile project|handover|libcurl N: only N requests of one side, one at a time, for a profiler or
    // strace.
    if (argc == 4 && std::string(argv[1]) == "--profile") {
        const std::string side = argv[2];
        const int count = std::max(1, std::atoi(argv[3]));
        const std::wstring address = Service::Get().EchoAddress();
        const std::string narrow = SignedAddress(address);
        const std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), curl_easy_cleanup);
        HandOver handOver(narrow);
        const double start = bench::ProcessSeconds();
        const double micros = MicrosPerRequest(1, count, [&] {
            return side == "project"    ? ProjectRequest(address)
                   : side == "handover" ? handOver.Request()
                                        : CurlRequest(easy.get(), narrow);
        });
        std::printf("%s: %.1f us per request, %.1f us of processor time per request\n", side.c_str(), micros,
                    (bench::ProcessSeconds() - start) * 1e6 / count);
        return 0;
    }
    bench::PrintLoad("before the pairs");
    for (const int parallel : {1, 8}) {
        CompareWithLibcurl("quiet", parallel);
    }
    CompareWithHandOver();
    {
        bench::LoadGenerator load;
        for (const int parallel : {1, 8}) {
            CompareWithLibcurl("every processor busy in another process", parallel);
        }
    }
    CompareProcessorTimeWithLibcurl();
    KeptAliveConnection();
    CompareParseWithJsonLibrary();
    bench::PrintLoad("after the pairs");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (dataHome != nullptr) {
        std::error_code ignored;
        std::filesystem::remove_all(dataHome, ignored);
    }
    return 0;
}
