#ifndef TESTS_SUPPORT_FAILING_ALLOCATION_H
#define TESTS_SUPPORT_FAILING_ALLOCATION_H

// While it lives, the allocation through operator new that comes after `skipped` others fails,
// once (std::bad_alloc, or null from the nothrow forms): a construction run under it with
// skipped = 0, 1, 2, ... fails at each of its steps in turn. The test program's operator new
// is replaced for this (failing_allocation.cpp). Out of memory for good, every allocation from
// that one on fails while it lives.
class FailingAllocation {
public:
    enum Kind { Once, FromThenOn };

    explicit FailingAllocation(long skipped, Kind kind = Once);
    ~FailingAllocation();
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;

    // Whether the allocation failed (or the construction ended before it came).
    bool fired() const;
    // The allocations asked for since it fired (the failed one included).
    long refused() const;
    // The allocations asked for before it fired (all of them, when it did not).
    long passed() const;
};

#endif
