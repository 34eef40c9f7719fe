// Stands in for the updater program in the update tests: appends its arguments to "updater-calls.txt"
// beside itself, one call per line, the arguments separated by a tab, and ends.

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    char self[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return 1;
    }
    std::string path(self, static_cast<std::size_t>(length));
    path = path.substr(0, path.rfind('/') + 1) + "updater-calls.txt";
    std::string line;
    for (int i = 1; i < argc; ++i) {
        line += (i > 1 ? "\t" : "") + std::string(argv[i]);
    }
    line += "\n";
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (file == nullptr) {
        return 1;
    }
    std::fputs(line.c_str(), file);
    std::fclose(file);
    return 0;
}
