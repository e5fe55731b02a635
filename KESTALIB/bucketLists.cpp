/*
 * Each bucket is a doubly linked list threaded through arrays indexed by item, with -1 for no
 * neighbour, member or bucket. bucket_ decides membership: add demands -1 there and remove finds
 * the list through it, so an unplaced item's links mean nothing.
 */
#include "bucketLists.h"

#include <algorithm>

#include "general_includes.h"

namespace DataStructures {

BucketLists::BucketLists(int items, int buckets)
    : head_(static_cast<size_t>(buckets), -1), tail_(static_cast<size_t>(buckets), -1),
      size_(static_cast<size_t>(buckets), 0), next_(static_cast<size_t>(items), -1),
      prev_(static_cast<size_t>(items), -1), bucket_(static_cast<size_t>(items), -1) {}

void BucketLists::add(int bucket, int item) {
    const size_t b = static_cast<size_t>(bucket);
    const size_t i = static_cast<size_t>(item);
    TARVEX_ASSERT(bucket_[i] == -1);
    prev_[i] = tail_[b];
    next_[i] = -1;
    if (tail_[b] >= 0)
        next_[static_cast<size_t>(tail_[b])] = item;
    else
        head_[b] = item;
    tail_[b] = item;
    bucket_[i] = bucket;
    ++size_[b];
}

// The bucket must not be empty, since its tail serves as an index; size_ and bucket_ are left to
// remove.
void BucketLists::unlinkLast(int bucket) {
    const size_t b = static_cast<size_t>(bucket);
    const int last = tail_[b];
    tail_[b] = prev_[static_cast<size_t>(last)];
    if (tail_[b] >= 0)
        next_[static_cast<size_t>(tail_[b])] = -1;
    else
        head_[b] = -1;
}

void BucketLists::remove(int item) {
    const size_t i = static_cast<size_t>(item);
    const int bucket = bucket_[i];
    TARVEX_ASSERT(bucket >= 0);
    const size_t b = static_cast<size_t>(bucket);
    const int last = tail_[b];
    // Detached before item's links are copied, or last could point at itself: in 4, 7, 9, removing
    // 7 first sets next_[7] to -1, then 9 follows 4 and ends the list.
    unlinkLast(bucket);
    if (last != item) {
        const size_t l = static_cast<size_t>(last);
        prev_[l] = prev_[i];
        next_[l] = next_[i];
        if (prev_[l] >= 0)
            next_[static_cast<size_t>(prev_[l])] = last;
        else
            head_[b] = last;
        if (next_[l] >= 0)
            prev_[static_cast<size_t>(next_[l])] = last;
        else
            tail_[b] = last;
    }
    bucket_[i] = -1;
    --size_[b];
}

void BucketLists::clear() {
    std::fill(head_.begin(), head_.end(), -1);
    std::fill(tail_.begin(), tail_.end(), -1);
    std::fill(size_.begin(), size_.end(), 0);
    // next_ and prev_ may stay stale, as add overwrites both.
    std::fill(bucket_.begin(), bucket_.end(), -1);
}

}  // namespace DataStructures
