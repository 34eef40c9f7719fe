#include "commlib/HttpThreadBase.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>

#include "utilitylib/Logger.h"

namespace {

constexpr char kLogTag[] = "HttpThread";
constexpr DWORD kDefaultTimeOut = 5000;

// The request's class as the code names it ("GetGameLoginInfoThread"), for the log.
std::string RequestName(const std::type_info& type) {
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace

CHttpThreadBase::CHttpThreadBase() : m_Response(nullptr) {
    m_TimeOut = kDefaultTimeOut;
}

CHttpThreadBase::~CHttpThreadBase() {
    // The response may use the client's connection: it goes first.
    delete m_Response;
    m_Response = nullptr;
}

bool CHttpThreadBase::Start(bool async) {
    if (CThreadBase::Start(async)) {
        return true;
    }
    try {
        VESK_LOG(err, kLogTag, "request thread could not be started; the request fails");
    } catch (...) {
        // Logging must not keep the failure from being reported and the object from being freed.
    }
    if (async) {
        TimeoutExit();
    }
    delete this;
    return false;
}

bool CHttpThreadBase::PostResult(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!ClaimOutcome()) {
        return false;
    }
    return PostMessageW(window, message, wParam, lParam) != FALSE;
}

bool CHttpThreadBase::SendResult(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (!ClaimOutcome() || !IsWindow(window)) {
        return false;
    }
    const LRESULT answer = SendMessageW(window, message, wParam, lParam);
    if (result != nullptr) {
        *result = answer;
    }
    return true;
}

void CHttpThreadBase::FinishPost(DWORD stepBytes) {
    CHttpPostStatW stat;
    while (m_Response == nullptr) {
        m_HttpClient.Query(stat);
        m_Response = m_HttpClient.Proceed(stepBytes);
    }
}

std::string CHttpThreadBase::ReadReply(size_t limit) {
    std::string reply(limit, '\0');
    const DWORD read = m_Response->ReadContent(reply.data(), static_cast<DWORD>(limit));
    delete m_Response;
    m_Response = nullptr;
    reply.resize(read);
    return reply;
}

void CHttpThreadBase::TimeoutExit() {}

void CHttpThreadBase::StopWorker() {
    try {
        VESK_LOG(warn, kLogTag, "request {} given up: no answer within {} ms", RequestName(typeid(*this)),
                 m_TimeOut);
    } catch (...) {
        // Logging must not keep the worker from being stopped.
    }
    m_HttpClient.Cancel();
}

void CHttpThreadBase::RunEscaped(const char* what) {
    try {
        VESK_LOG(err, kLogTag, "request failed: an exception escaped Run: {}", what);
    } catch (...) {
        // Logging must not keep the failure from being reported.
    }
    // A Run that had not reported yet would leave its window waiting for ever: it hears of the failure
    // as of a time-out, in the mode where a time-out is reported. A Run that had reported already, or
    // was given up on (its time-out is reported), adds nothing.
    if (ClaimUnclaimedOutcome() && IsDetached()) {
        TimeoutExit();
    }
}
