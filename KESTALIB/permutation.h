#ifndef KESTALIB_PERMUTATION_H
#define KESTALIB_PERMUTATION_H

namespace DataStructures {

// An arrangement of {0, ..., n-1}: shuffled from the global stream, or enumerated through
// all n! arrangements starting from the identity. Instantiated for T = int.
template <typename T>
class Permutation {
public:
    explicit Permutation(int n);
    ~Permutation();
    Permutation(const Permutation&) = delete;
    Permutation& operator=(const Permutation&) = delete;

    void init();
    T operator[](int i) const;
    // Shuffles the current arrangement with exactly n-1 draws. Positions are not kept up to
    // date, so an enumeration must start again from init() after a shuffle.
    void permute();
    // One enumeration step; false after the last arrangement, which leaves the identity.
    bool next();
    Permutation& operator++();

private:
    bool perm(int i);
    void place(T element, int position);

    const int _n;
    int x;
    int* _position;
    T* _permutation;
};

}  // namespace DataStructures

#endif
