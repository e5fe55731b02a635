// Stand-in for the two programs outside the system that serve the solution exchange, built on
// the in-process collector. Installed under both names below a test's TarvexPath:
//   tarvexagg.sh <directory> <seed file> <n> <limit>: merges the directory's draw files into
//       the seed file every 20 ms until it is terminated;
//   prune <seed file> <n>: keeps the newest record of the seed file.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "collectImpl.h"

namespace {

std::vector<std::string> drawFiles(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("out_", 0) == 0 && name.size() > 5 &&
            name.compare(name.size() - 5, 5, ".file") == 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

int main(int argc, char** argv) {
    Tarvex::Collector collector;
    if (argc == 3) return collector.prune(argv[1], std::atoi(argv[2]));
    if (argc != 5) return 2;
    const std::string directory = argv[1];
    const std::string seedFile = argv[2];
    const int n = std::atoi(argv[3]);
    for (;;) {
        collector.collect(directory, seedFile, n, drawFiles(directory));
        usleep(20000);
    }
}
