// The stand-in of the outside screenshot program that the client starts with Ctrl+Alt+A: it takes no
// picture; it records the arguments it was started with, so that a person or a test can see what the
// client handed over. Each start appends one line to "ZorvCatchScreen.log" beside the program: the
// arguments as a JSON array of texts (their bytes as given, control characters escaped).
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

std::string JsonText(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string ProgramFolder() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return "./";
    }
    std::string folder(path, static_cast<size_t>(length));
    return folder.substr(0, folder.find_last_of('/') + 1);
}

}  // namespace

int main(int argc, char** argv) {
    std::string line = "[";
    for (int i = 1; i < argc; ++i) {
        line += (i > 1 ? "," : "") + JsonText(argv[i]);
    }
    line += "]\n";
    FILE* log = std::fopen((ProgramFolder() + "ZorvCatchScreen.log").c_str(), "a");
    if (log == nullptr) {
        return 1;
    }
    const bool written = std::fputs(line.c_str(), log) >= 0;
    return std::fclose(log) == 0 && written ? 0 : 1;
}
