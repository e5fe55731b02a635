#ifndef KESTALIB_BUCKETLISTS_H
#define KESTALIB_BUCKETLISTS_H

#include <cstddef>
#include <vector>

namespace DataStructures {

// Items 0 .. items - 1 spread over buckets 0 .. buckets - 1, each item in at most one bucket,
// with constant-time addition, removal and membership test. A bucket lists its members as a
// Set does: an addition goes last, and a removed member's place is taken by the last-listed
// member. The storage is linear in items and buckets however the items are spread.
class BucketLists {
public:
    BucketLists(int items, int buckets);

    // item must be in no bucket.
    void add(int bucket, int item);
    // item must be in a bucket.
    void remove(int item);
    // Empties every bucket.
    void clear();

    int size(int bucket) const { return size_[static_cast<std::size_t>(bucket)]; }
    // The bucket that holds item, -1 when none does.
    int bucketOf(int item) const { return bucket_[static_cast<std::size_t>(item)]; }
    bool contains(int bucket, int item) const {
        return bucket_[static_cast<std::size_t>(item)] == bucket;
    }
    // The members of a bucket in list order: first(bucket), then next(item) until -1.
    int first(int bucket) const { return head_[static_cast<std::size_t>(bucket)]; }
    int next(int item) const { return next_[static_cast<std::size_t>(item)]; }

private:
    void unlinkLast(int bucket);

    std::vector<int> head_, tail_, size_;
    std::vector<int> next_, prev_, bucket_;
};

}  // namespace DataStructures

#endif
