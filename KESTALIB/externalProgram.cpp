#include "externalProgram.h"

#include <signal.h>

#include <boost/process.hpp>

namespace Dialectic {

struct ExternalProgram::Child {
    boost::process::child process;
};

ExternalProgram::ExternalProgram() {}

ExternalProgram::~ExternalProgram() { terminate(); }

void ExternalProgram::run(const std::string& path, const std::vector<std::string>& args) {
    boost::process::child c(boost::process::exe = path, boost::process::args = args);
    c.wait();
}

void ExternalProgram::start(const std::string& path, const std::vector<std::string>& args) {
    terminate();
    child.reset(new Child{boost::process::child(boost::process::exe = path,
                                                boost::process::args = args)});
}

void ExternalProgram::terminate() {
    if (!child) return;
    std::error_code ignored;  // a program that has ended already needs no termination
    // Killed here and then waited for: a terminate() of the child's own collects only a program
    // that is gone by the time it looks, and leaves the others behind as zombies.
    if (child->process.running(ignored)) ::kill(child->process.id(), SIGKILL);
    child->process.wait(ignored);
    child.reset();
}

bool ExternalProgram::running() const {
    if (!child) return false;
    std::error_code ignored;
    return child->process.running(ignored);
}

}  // namespace Dialectic
