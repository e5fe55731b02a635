#ifndef KESTALIB_BINOM_H
#define KESTALIB_BINOM_H

namespace DataStructures {

// A k-element subset of {0, ..., n-1}: drawn uniformly at random from the global stream, or
// enumerated in lexicographic order. Instantiated for T = int.
template <typename T>
class Binom {
public:
    Binom(int _n, int _k);
    ~Binom();
    Binom(const Binom&) = delete;
    Binom& operator=(const Binom&) = delete;

    T operator[](int i) const;
    void init();
    // Advances to the lexicographically next subset; after the last one it returns false and
    // starts over with {0, ..., k-1}.
    bool next();
    // Partial Fisher-Yates shuffle: one draw per element, none when i reaches n-1. Without
    // sort the subset stays in draw order. Costs what k draws cost, however wide the range.
    void select(bool sort);
    void exchange(T& i, T& j);
    void print() const;

private:
    int n;
    int k;
    T* subset;
};

}  // namespace DataStructures

#endif
