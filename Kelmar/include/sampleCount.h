#ifndef KELMAR_SAMPLECOUNT_H
#define KELMAR_SAMPLECOUNT_H

#include <cstddef>
#include <string>

namespace Tarvex_Impl {

// The line a sample of the wrong size adds to its refusal: how many values or rows sample_n
// returned, and for how many scenarios (one each).
inline std::string sampleCountLine(std::size_t returned, int scenarios, const char* entries) {
    return "sample_n returned " + std::to_string(returned) + " " + entries + " for " +
           std::to_string(scenarios) + " scenarios\n";
}

}  // namespace Tarvex_Impl

#endif
