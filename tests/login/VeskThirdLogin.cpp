// VeskThirdLogin (stand-in for tests): keeps the provider-login helper's contract as the login windows see
// it, without a browser or a provider.
//
//   VeskThirdLogin PROVIDER
//
// Exactly one argument, else it ends at once with exit code -1 and sends nothing. It looks for a top-level
// window captioned "VeskLogin", else one captioned "SmallAccount"; with neither it ends with -1. It then
// hands the reply the test gives back to that window: WM_COPYDATA sent with wParam 0, dwData 1, the
// reply's bytes as they stand (no terminator). The reply is the content of the file named by the
// environment variable VESK_THIRD_LOGIN_REPLY; without the variable, or when the file does not exist,
// nothing is sent (as when the user never finishes the provider's login).
//
// When VESK_THIRD_LOGIN_RECORD names a file, one line is appended to it at the end, so that a test sees
// how the helper was started and how it went: "PROVIDER answer N" with the window's answer when it sent,
// "PROVIDER no reply" when it had nothing to send. It prints nothing (it shares its standard streams with
// the program that started it). Exit code 0 then.

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/winapi/CrossProcess.h"
#include "platform/winapi/Messages.h"

namespace {

constexpr ULONG_PTR kThirdLoginResult = 1;

const char* Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        return -1;
    }
    HWND window = FindWindowW(nullptr, L"VeskLogin");
    if (window == nullptr) {
        window = FindWindowW(nullptr, L"SmallAccount");
    }
    if (window == nullptr) {
        return -1;
    }
    std::string outcome = "no reply";
    const char* replyFile = Environment("VESK_THIRD_LOGIN_REPLY");
    std::ifstream in(replyFile != nullptr ? replyFile : "", std::ios::binary);
    if (in) {
        std::string reply((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        COPYDATASTRUCT data{kThirdLoginResult, static_cast<DWORD>(reply.size()), reply.data()};
        outcome =
            "answer " + std::to_string(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)));
    }
    if (const char* record = Environment("VESK_THIRD_LOGIN_RECORD")) {
        std::ofstream(record, std::ios::app) << argv[1] << " " << outcome << "\n";
    }
    return 0;
}
