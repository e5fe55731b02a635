#ifndef TARVEX_BINDING_CLAIMED_LENGTH_H
#define TARVEX_BINDING_CLAIMED_LENGTH_H

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

namespace Binding {

// The length a sequence gives for itself (its __len__), which a conversion into a vector takes as
// a plan, not as a fact: the length is read once and checked before anything is allocated for it (a
// length whose items memory could not hold is refused), room is reserved for a bounded size of
// items ahead of those read, and a sequence that runs out before its length is refused. A refusal
// is the library's error naming the length; the place that knows what the sequence is (an
// argument, a callback's result) words it again naming that.
class ClaimedLength {
public:
    // The refusal. where: the path from the sequence the caller converts to the one that lied
    // ("item 3 of "), empty for that sequence itself.
    class Refusal : public std::runtime_error {
    public:
        Refusal(Py_ssize_t claimed, Py_ssize_t missing, std::string where);
        // The whole text, the sequence introduced as `what` ("the argument 'terms' of sum()").
        std::string text(const std::string& what) const;
        // The same refusal one sequence further out, of which this one is item `index`.
        Refusal within(Py_ssize_t index) const;

    private:
        Py_ssize_t claimed_, missing_;  // missing: the first item that was not there, -1 if none
        std::string where_;
    };

    // Reads each item of seq (a sequence with a length) into out through append(item), which adds
    // the item's value to out or gives false for an item of another type (the whole sequence is then
    // refused: false). Errors of the sequence's own code pass on; a length that lies is refused.
    template <class T, class Append>
    static bool read(pybind11::handle seq, std::vector<T>& out, Append append) {
        const Py_ssize_t n = length(seq, sizeof(T));
        if (n < 0) return false;
        out.clear();
        out.reserve(std::min(static_cast<size_t>(n), RESERVED_AHEAD / sizeof(T)));
        for (Py_ssize_t i = 0; i < n; ++i) {
            const pybind11::object item = itemOf(seq, n, i);
            try {
                if (!append(item)) return false;
            } catch (const Refusal& inner) {
                throw inner.within(i);
            }
        }
        return true;
    }

    // The argument of the call being converted that src is, as a refusal names it ("the argument
    // 'terms' of sum()"); empty where src is none of them (an item of one).
    static std::string argumentNamed(pybind11::handle src);

private:
    // Bytes reserved at most ahead of the items read: a length that lies costs no more than this
    // (untouched) room, a true one of up to this size is read without a copy of what it holds.
    static constexpr size_t RESERVED_AHEAD = size_t(1) << 26;

    // seq's length, refused where items of itemSize bytes that many could not be held; -1 (no
    // Python error left) for an object that says it has none.
    static Py_ssize_t length(pybind11::handle seq, size_t itemSize);
    // Item i of seq, which claims n; a sequence that has no item i is refused.
    static pybind11::object itemOf(pybind11::handle seq, Py_ssize_t n, Py_ssize_t i);
};

}  // namespace Binding

#endif
