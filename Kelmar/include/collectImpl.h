#ifndef KELMAR_COLLECTIMPL_H
#define KELMAR_COLLECTIMPL_H

#include <string>
#include <vector>

namespace Tarvex {

// Merges the draw files of cooperating processes (one exchange record each) into a seed file
// of at most four records, and prunes a seed file to its newest record: inside a process, what
// the external aggregator and prune programs do for the exchange.
class Collector {
public:
    Collector();

    int permhash(int* x, int n);
    int inthash(double* x, int n);
    // Merges drawPath/name for each name into seedfile; returns 0.
    int collect(const std::string& drawPath, const std::string& seedfile, int n,
                std::vector<std::string> fnames);
    // Keeps the first record with the highest id; returns 0.
    int prune(const std::string& seedfile, int n);

    const int maxHash;
};

}  // namespace Tarvex

#endif
