#ifndef KESTALIB_EXTERNALPROGRAM_H
#define KESTALIB_EXTERNALPROGRAM_H

#include <memory>
#include <string>
#include <vector>

namespace Dialectic {

// A program outside the system, started with an executable path and an argument vector (no
// shell), sharing the standard streams of the process.
class ExternalProgram {
public:
    ExternalProgram();
    ~ExternalProgram();
    ExternalProgram(const ExternalProgram&) = delete;
    ExternalProgram& operator=(const ExternalProgram&) = delete;

    // Runs the program to its end; its outcome is not examined.
    static void run(const std::string& path, const std::vector<std::string>& args);
    // Starts the program in the background; a program already running is terminated first.
    void start(const std::string& path, const std::vector<std::string>& args);
    // Ends a running program and releases it.
    void terminate();
    bool running() const;

private:
    struct Child;
    std::unique_ptr<Child> child;
};

}  // namespace Dialectic

#endif
