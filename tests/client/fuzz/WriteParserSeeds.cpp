// Writes the parser's seed corpus (valid packet streams behind control bytes) into a folder:
//   WriteParserSeeds <folder>
#include <cstdio>
#include <string>

#include "client/runtime/TCPPacketParserFuzzInput.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    int i = 0;
    for (const std::string& s : TCPPacketParserFuzzInput::Seeds()) {
        const std::string sPath = std::string(argv[1]) + "/seed-" + std::to_string(i++);
        FILE* f = std::fopen(sPath.c_str(), "wb");
        if (!f || std::fwrite(s.data(), 1, s.size(), f) != s.size()) {
            std::fprintf(stderr, "cannot write %s\n", sPath.c_str());
            if (f)
                std::fclose(f);
            return 1;
        }
        std::fclose(f);
    }
    std::printf("%d seeds written\n", i);
    return 0;
}
