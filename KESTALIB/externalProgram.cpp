#include "externalProgram.h"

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
    if (child->process.running(ignored)) child->process.terminate(ignored);
    child->process.wait(ignored);
    child.reset();
}

bool ExternalProgram::running() const {
    if (!child) return false;
    std::error_code ignored;
    return child->process.running(ignored);
}

}  // namespace Dialectic
