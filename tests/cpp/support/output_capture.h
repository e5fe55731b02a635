#ifndef TESTS_SUPPORT_OUTPUT_CAPTURE_H
#define TESTS_SUPPORT_OUTPUT_CAPTURE_H

#include <iostream>
#include <sstream>
#include <string>

// Captures what the library writes to std::cout while it lives. The stream's format state
// (precision) is shared with std::cout, as it is in the library.
class OutputCapture {
public:
    OutputCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~OutputCapture() { std::cout.rdbuf(old_); }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    std::string text() const { return buffer_.str(); }
    void clear() { buffer_.str(std::string()); }

private:
    std::ostringstream buffer_;
    std::streambuf* old_;
};

#endif
