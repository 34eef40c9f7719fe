// The bare program of ClientStartBench: linked to exactly VeskClient's libraries (it names the client's
// entry, which it never calls), it only starts and exits.

#include "client/app/ProcessApp.h"

int main(int argc, char** /*argv*/) {
    if (argc < 0) {
        return wWinMain(nullptr, nullptr, nullptr, 0);
    }
    return 0;
}
