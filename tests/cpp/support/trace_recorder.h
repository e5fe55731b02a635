#ifndef TESTS_SUPPORT_TRACE_RECORDER_H
#define TESTS_SUPPORT_TRACE_RECORDER_H

#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

// Records what is written to std::cout while it lives, with the offset of every flush
// (std::endl, std::flush, pubsync). The stream's format state stays shared with std::cout.
class TraceRecorder : public std::streambuf {
public:
    TraceRecorder() : saved_(std::cout.rdbuf(this)) {}
    ~TraceRecorder() override { restore(); }
    TraceRecorder(const TraceRecorder&) = delete;
    TraceRecorder& operator=(const TraceRecorder&) = delete;

    void restore() {
        if (saved_ == nullptr) return;
        std::cout.rdbuf(saved_);
        saved_ = nullptr;
    }
    const std::string& text() const { return text_; }
    const std::vector<size_t>& flushes() const { return flushes_; }

    // The text between consecutive flushes, the last piece ending at the last flush or at the end.
    std::vector<std::string> pieces() const {
        std::vector<std::string> out;
        size_t from = 0;
        for (size_t at : flushes_) {
            out.push_back(text_.substr(from, at - from));
            from = at;
        }
        if (from < text_.size()) out.push_back(text_.substr(from));
        return out;
    }

protected:
    int overflow(int c) override {
        if (c != traits_type::eof()) text_.push_back(static_cast<char>(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        text_.append(s, static_cast<size_t>(n));
        return n;
    }
    int sync() override {
        flushes_.push_back(text_.size());
        return 0;
    }

private:
    std::string text_;
    std::vector<size_t> flushes_;
    std::streambuf* saved_;
};

// Addresses differ from run to run; everything else in a trace is reproducible.
// Every "0x" followed by lower-case hexadecimal digits becomes "0x@".
inline std::string withoutAddresses(const std::string& s) {
    auto hex = [&](size_t i) {
        return i < s.size() && ((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'));
    };
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (s[i] == '0' && i + 1 < s.size() && s[i + 1] == 'x' && hex(i + 2)) {
            out += "0x@";
            for (i += 2; hex(i); ++i) {
            }
            continue;
        }
        out += s[i++];
    }
    return out;
}

#endif
