// chalkor-cli: headless access to the PDF engine.
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("chalkor-cli %s\n", CHALKOR_VERSION);
        return 0;
    }
    std::fprintf(stderr, "usage: chalkor-cli --version | --help\n");
    return argc >= 2 && std::strcmp(argv[1], "--help") == 0 ? 0 : 1;
}
