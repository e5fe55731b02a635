#include "sorting.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>

namespace Utilities {

namespace {

// Scratch space for one call: on the stack for small sizes, so that the selection and
// sorting routines called on every incremental update do not touch the heap.
template <typename T, std::size_t N = 256>
class WorkBuffer {
public:
    explicit WorkBuffer(std::size_t n) : data_(n <= N ? local_ : new T[n]) {}
    ~WorkBuffer() {
        if (data_ != local_) delete[] data_;
    }
    WorkBuffer(const WorkBuffer&) = delete;
    WorkBuffer& operator=(const WorkBuffer&) = delete;

    T* get() { return data_; }
    T& operator[](std::size_t i) { return data_[i]; }

private:
    T local_[N];
    T* data_;
};

void setIdentity(int n, int* perm) {
    for (int k = 0; k < n; ++k) perm[k] = k;
}

// Merge rule, left run on ties. The double form is written so that a NaN on the left
// does not block the left run; the long form is the plain strict test.
inline bool takeRight(double left, double right) { return !(left <= right); }
inline bool takeRight(long double left, long double right) { return !(left <= right); }
inline bool takeRight(long_64 left, long_64 right) { return right < left; }

}  // namespace

void swap(int* numbers, int a, int b) { std::swap(numbers[a], numbers[b]); }
void swap(double* numbers, int a, int b) { std::swap(numbers[a], numbers[b]); }
void swap(long_64* numbers, int a, int b) { std::swap(numbers[a], numbers[b]); }
void swap(double& a, double& b) { std::swap(a, b); }
void swap(long_64& a, long_64& b) { std::swap(a, b); }
void swap(long double* numbers, int a, int b) { std::swap(numbers[a], numbers[b]); }
void swap(long double& a, long double& b) { std::swap(a, b); }

bool cntSort(int n, long_64* numbers, ulong_64* keys, int bits, int* perm) {
    TARVEX_ASSERT(bits>0);
    TARVEX_ASSERT(bits<8*(int)sizeof(long_64));
    const long_64 m = static_cast<long_64>(1) << bits;
    const ulong_64 bitmap = static_cast<ulong_64>(m) - 1;
    WorkBuffer<long_64> count(static_cast<std::size_t>(m));
    std::fill(count.get(), count.get() + m, 0);

    const std::size_t size = static_cast<std::size_t>(n);
    WorkBuffer<long_64> ns(size);
    WorkBuffer<int> ps(size);
    WorkBuffer<ulong_64> ks(size);
    std::copy(numbers, numbers + n, ns.get());
    std::copy(perm, perm + n, ps.get());
    std::copy(keys, keys + n, ks.get());

    for (int i = 0; i < n; ++i) {
        TARVEX_ASSERT((int)(keys[i]&bitmap)>=0);
        TARVEX_ASSERT((int)(keys[i]&bitmap) < m);
        ++count[keys[i] & bitmap];
    }
    for (long_64 d = 1; d < m; ++d) count[d] += count[d - 1];

    bool nonZero = false;
    for (int i = n - 1; i >= 0; --i) {
        TARVEX_ASSERT((int)(ks[i]&bitmap)<m);
        const long_64 h = --count[ks[i] & bitmap];
        TARVEX_ASSERT(h>=0);
        TARVEX_ASSERT(h<n);
        numbers[h] = ns[i];
        perm[h] = ps[i];
        keys[h] = ks[i] >> bits;
        if (keys[h] != 0) nonZero = true;
    }
    return nonZero;
}

void rdxSort(int n, long_64* numbers, int bits, int* perm) {
    WorkBuffer<ulong_64> keys(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        TARVEX_ASSERT(numbers[i]>=0);
        keys[i] = static_cast<ulong_64>(numbers[i]);
    }
    while (cntSort(n, numbers, keys.get(), bits, perm)) {
    }
}

void radixSort(int n, long_64* numbers, int* perm, bool init) {
    if (init) setIdentity(n, perm);
    const std::size_t size = static_cast<std::size_t>(n);
    WorkBuffer<long_64> positives(size);
    WorkBuffer<int> positivePerm(size);
    WorkBuffer<long_64> negatives(size);
    WorkBuffer<int> negativePerm(size);
    int np = 0;
    int nn = 0;
    for (int i = 0; i < n; ++i) {
        if (numbers[i] >= 0) {
            positives[np] = numbers[i];
            positivePerm[np++] = perm[i];
        } else {
            // The complement (-x - 1) orders the negatives as their negation does and, unlike
            // it, exists for the smallest number too.
            negatives[nn] = ~numbers[i];
            negativePerm[nn++] = perm[i];
        }
    }
    rdxSort(np, positives.get(), 8, positivePerm.get());
    rdxSort(nn, negatives.get(), 8, negativePerm.get());

    // The largest magnitude among the negatives is the smallest number.
    int k = 0;
    for (int i = nn - 1; i >= 0; --i, ++k) {
        numbers[k] = ~negatives[i];
        perm[k] = negativePerm[i];
    }
    for (int i = 0; i < np; ++i, ++k) {
        numbers[k] = positives[i];
        perm[k] = positivePerm[i];
    }
}

// Moves the elements that come before the pivot numbers[r] to the front and the pivot behind
// them; perm, when given, moves in step.
template <typename T, typename Before>
int partitionBy(T* numbers, int l, int r, int* perm, Before before) {
    const T pivot = numbers[r];
    int li = l;
    for (int i = l; i <= r; ++i) {
        if (before(numbers[i], pivot)) {
            swap(numbers, li, i);
            if (perm != nullptr) swap(perm, li, i);
            ++li;
        }
    }
    swap(numbers, li, r);
    if (perm != nullptr) swap(perm, li, r);
    return li;
}

namespace {

inline bool isNaN(double x) { return std::isnan(x); }
inline bool isNaN(long double x) { return std::isnan(x); }
inline bool isNaN(long_64) { return false; }

// What may be known of a range before its pivot is drawn: no element of it comes before
// `value` in the order. A pivot equal to it, or a NaN, has nothing before it, so its
// partition would only put it first: that step is taken without comparing, which makes the
// selection and the sorts linear instead of quadratic over many equal numbers, with the same
// draws, the same moves and the same outcome.
template <typename T>
struct Floor {
    bool known = false;
    T value = T();

    bool nothingBefore(T pivot) const { return (known && pivot == value) || isNaN(pivot); }
};

// One level of the selection and the sorts over [l, r]: draws the pivot, moves it to r and
// partitions (Lomuto, strict comparison). floor, known of [l, r], holds for the part before
// the pivot too; the part after it has nothing before the pivot.
template <typename T, typename Before>
int drawAndPartition(T* numbers, int l, int r, int* perm, Before before, const Floor<T>& floor,
                     Floor<T>& right) {
    const int p = pivotRand(l, r);
    swap(numbers, p, r);
    swap(perm, p, r);
    const T pivot = numbers[r];
    if (floor.nothingBefore(pivot)) {
        right = floor;
        swap(numbers, l, r);
        swap(perm, l, r);
        return l;
    }
    right.known = true;
    right.value = pivot;
    return partitionBy(numbers, l, r, perm, before);
}

}  // namespace

template <typename T>
int partition(T* numbers, int l, int r, int* perm) {
    return partitionBy(numbers, l, r, perm, std::less<T>());
}

template <typename T>
int partition(T* numbers, int l, int r) {
    return partitionBy(numbers, l, r, static_cast<int*>(nullptr), std::less<T>());
}

int maxPartition(double* numbers, int l, int r, int* perm) {
    return partitionBy(numbers, l, r, perm, std::greater<double>());
}

template <typename T>
void insertionSort(int n, T* numbers, int* perm) {
    for (int i = 1; i < n; ++i) {
        const T v = numbers[i];
        const int p = perm[i];
        int j = i - 1;
        for (; j >= 0 && numbers[j] > v; --j) {
            numbers[j + 1] = numbers[j];
            perm[j + 1] = perm[j];
        }
        numbers[j + 1] = v;
        perm[j + 1] = p;
    }
}

template <typename T>
void maxInsertionSort(int n, T* numbers, int* perm) {
    for (int i = 1; i < n; ++i) {
        const T v = numbers[i];
        const int p = perm[i];
        int j = i - 1;
        for (; j >= 0 && numbers[j] < v; --j) {
            numbers[j + 1] = numbers[j];
            perm[j + 1] = perm[j];
        }
        numbers[j + 1] = v;
        perm[j + 1] = p;
    }
}

template <typename T>
void selectionSort(int n, T* arr, int* perm, int k) {
    if (k < 0) k = n;
    const int last = std::min(n - 1, k);
    for (int p = 0; p < last; ++p) {
        int q = p;
        for (int j = p + 1; j < n; ++j)
            if (arr[j] < arr[q]) q = j;
        if (q != p) {
            swap(arr, p, q);
            swap(perm, p, q);
        }
    }
}

template <typename T>
void maxSelectionSort(int n, T* arr, int* perm, int k) {
    if (k < 0) k = n;
    const int last = std::min(n - 1, k);
    for (int p = 0; p < last; ++p) {
        int q = p;
        for (int j = p + 1; j < n; ++j)
            if (arr[j] > arr[q]) q = j;
        if (q != p) {
            swap(arr, p, q);
            swap(perm, p, q);
        }
    }
}

namespace {

// The part after the pivot is sorted in the loop, so that a long run of equal numbers does
// not nest a call per element.
template <typename T>
void sortRange(T* numbers, int l, int r, int* perm, Floor<T> floor) {
    while (r > l + 10) {
        Floor<T> right;
        const int m = drawAndPartition(numbers, l, r, perm, std::less<T>(), floor, right);
        sortRange(numbers, l, m - 1, perm, floor);
        l = m + 1;
        floor = right;
    }
    insertionSort(r - l + 1, numbers + l, perm + l);
}

}  // namespace

template <typename T>
void qSort(T* numbers, int l, int r, int* perm) {
    sortRange(numbers, l, r, perm, Floor<T>());
}

template <typename T>
void quickSort(int n, T* numbers, int* perm, bool init) {
    if (init) setIdentity(n, perm);
    qSort(numbers, 0, n - 1, perm);
}

// The minimum and maximum forms differ only in the direction of their comparisons. The part
// after the pivot is sorted in the loop, as in the full sort.
template <bool Max, typename T>
void partialQSort(T* numbers, int l, int r, int* perm, int ne, Floor<T> floor) {
    for (;;) {
        const int rem = ne - l;
        if (rem <= 0) return;
        if (rem < 10) {
            if (Max) maxSelectionSort(r - l + 1, numbers + l, perm + l, rem);
            else selectionSort(r - l + 1, numbers + l, perm + l, rem);
            return;
        }
        if (r <= l + 10) {
            if (Max) maxInsertionSort(r - l + 1, numbers + l, perm + l);
            else insertionSort(r - l + 1, numbers + l, perm + l);
            return;
        }
        Floor<T> right;
        const int m = Max ? drawAndPartition(numbers, l, r, perm, std::greater<T>(), floor, right)
                          : drawAndPartition(numbers, l, r, perm, std::less<T>(), floor, right);
        partialQSort<Max>(numbers, l, m - 1, perm, ne, floor);
        if (m >= ne) return;
        l = m + 1;
        floor = right;
    }
}

template <bool Max, typename T>
void partialSort(int n, T* numbers, int* perm, int ne, bool init) {
    if (init) setIdentity(n, perm);
    partialQSort<Max>(numbers, 0, n - 1, perm, ne, Floor<T>());
}

void partialMinQSort(double* numbers, int l, int r, int* perm, int ne) {
    partialQSort<false>(numbers, l, r, perm, ne, Floor<double>());
}

void partialMaxQSort(double* numbers, int l, int r, int* perm, int ne) {
    partialQSort<true>(numbers, l, r, perm, ne, Floor<double>());
}

void partialMinSort(int n, double* numbers, int* perm, int ne, bool init) {
    partialSort<false>(n, numbers, perm, ne, init);
}

void partialMaxSort(int n, double* numbers, int* perm, int ne, bool init) {
    partialSort<true>(n, numbers, perm, ne, init);
}

void partialMinSort(int n, long double* numbers, int* perm, int ne, bool init) {
    partialSort<false>(n, numbers, perm, ne, init);
}

void partialMaxSort(int n, long double* numbers, int* perm, int ne, bool init) {
    partialSort<true>(n, numbers, perm, ne, init);
}

template <typename T>
void merge(int n, T* numbers, int* perm, int m, T* newNumbers, int* newPerm) {
    int i = 0;
    int j = m + 1;
    int k = 0;
    while (k < n && i <= m && j < n) {
        if (takeRight(numbers[i], numbers[j])) {
            newNumbers[k] = numbers[j];
            newPerm[k++] = perm[j++];
        } else {
            newNumbers[k] = numbers[i];
            newPerm[k++] = perm[i++];
        }
    }
    if (i <= m && j < n) TARVEX_ASSERT(k>=n);
    for (; i <= m && k < n; ++i, ++k) {
        newNumbers[k] = numbers[i];
        newPerm[k] = perm[i];
    }
    for (; j < n && k < n; ++j, ++k) {
        newNumbers[k] = numbers[j];
        newPerm[k] = perm[j];
    }
}

template <typename T>
void merge(T* numbers, int l, int m, int r) {
    WorkBuffer<T> buffer(static_cast<std::size_t>(r - l + 1));
    int i = l;
    int j = m + 1;
    int k = 0;
    while (i <= m && j <= r) buffer[k++] = takeRight(numbers[i], numbers[j]) ? numbers[j++] : numbers[i++];
    while (i <= m) buffer[k++] = numbers[i++];
    while (j <= r) buffer[k++] = numbers[j++];
    std::copy(buffer.get(), buffer.get() + k, numbers + l);
}

template <typename T>
void mSort(T* numbers, int l, int r) {
    if (l < r) {
        const int m = (l + r) / 2;
        mSort(numbers, l, m);
        mSort(numbers, m + 1, r);
        merge(numbers, l, m, r);
    }
}

template <typename T>
void mergeSort(T* numbers, int n) {
    mSort(numbers, 0, n - 1);
}

template <typename T>
T ith(T* numbers, int l, int r, int i, int* perm, int& ind) {
    Floor<T> floor;
    for (;;) {
        // Drawn at every level; a one-element range consumes nothing from the stream.
        Floor<T> right;
        const int m = drawAndPartition(numbers, l, r, perm, std::less<T>(), floor, right);
        if (m == i) {
            ind = perm[m];
            return numbers[m];
        }
        if (i < m) {
            r = m - 1;
        } else {
            l = m + 1;
            floor = right;
        }
    }
}

namespace {

int clampRank(int n, int i) {
    if (i < 0) i = 0;
    if (i >= n) i = n - 1;
    return i;
}

// Copies the numbers (negated for the largest-first order) and selects the element of rank
// i; positions 0..i of work then hold the i+1 smallest copied values.
template <typename T>
T selectCopy(int n, const T* numbers, int i, int& ind, bool max, T* work, int* index) {
    for (int k = 0; k < n; ++k) work[k] = max ? -numbers[k] : numbers[k];
    setIdentity(n, index);
    return ith(work, 0, n - 1, i, index, ind);
}

// The sum of the first n numbers in ascending order (NaNs last): the selection leaves the tail
// in an order its random pivots chose, and a sum taken in that order would round differently
// from one call to the next over the same values.
template <typename T>
double canonicalSum(T* numbers, int n) {
    std::sort(numbers, numbers + n, [](T a, T b) {
        if (std::isnan(static_cast<double>(a))) return false;
        return std::isnan(static_cast<double>(b)) || a < b;
    });
    double sum = 0;
    for (int k = 0; k < n; ++k) sum += static_cast<double>(numbers[k]);
    return sum;
}

}  // namespace

template <typename T>
T ithValue(int n, T* numbers, int i, int& ind, bool max) {
    TARVEX_ASSERT(n >= 1);
    i = clampRank(n, i);
    WorkBuffer<T> work(static_cast<std::size_t>(n));
    WorkBuffer<int> index(static_cast<std::size_t>(n));
    const T v = selectCopy(n, numbers, i, ind, max, work.get(), index.get());
    return max ? -v : v;
}

template <typename T>
T ithValue(std::vector<T> numbers, int i, int& ind, bool max) {
    return ithValue(static_cast<int>(numbers.size()), numbers.data(), i, ind, max);
}

template <typename T>
double cvar(int n, T* numbers, int i, int& ind, bool max) {
    TARVEX_ASSERT(n >= 1);
    i = clampRank(n, i);
    // A single number is its own tail mean.
    if (n > 1) TARVEX_ASSERT(i>0);
    WorkBuffer<T> work(static_cast<std::size_t>(n));
    WorkBuffer<int> index(static_cast<std::size_t>(n));
    selectCopy(n, numbers, i, ind, max, work.get(), index.get());
    const double mean = canonicalSum(work.get(), i + 1) / (i + 1);
    return max ? -mean : mean;
}

template <typename T>
double cvar(std::vector<T> numbers, int i, int& ind, bool max) {
    return cvar(static_cast<int>(numbers.size()), numbers.data(), i, ind, max);
}

#define TARVEX_SORTING_INSTANCES(T)                                                  \
    template void quickSort<T>(int, T*, int*, bool);                                 \
    template void qSort<T>(T*, int, int, int*);                                      \
    template int partition<T>(T*, int, int, int*);                                   \
    template int partition<T>(T*, int, int);                                         \
    template void insertionSort<T>(int, T*, int*);                                   \
    template void maxInsertionSort<T>(int, T*, int*);                                \
    template void selectionSort<T>(int, T*, int*, int);                              \
    template void maxSelectionSort<T>(int, T*, int*, int);                           \
    template void merge<T>(int, T*, int*, int, T*, int*);                            \
    template void merge<T>(T*, int, int, int);                                       \
    template void mSort<T>(T*, int, int);                                            \
    template void mergeSort<T>(T*, int);                                             \
    template T ith<T>(T*, int, int, int, int*, int&);                                \
    template T ithValue<T>(int, T*, int, int&, bool);                                \
    template T ithValue<T>(std::vector<T>, int, int&, bool);                         \
    template double cvar<T>(int, T*, int, int&, bool);                               \
    template double cvar<T>(std::vector<T>, int, int&, bool);

TARVEX_SORTING_INSTANCES(double)
TARVEX_SORTING_INSTANCES(long_64)
// Numbers that hold every long and every double exactly.
TARVEX_SORTING_INSTANCES(long double)
#undef TARVEX_SORTING_INSTANCES

}  // namespace Utilities
