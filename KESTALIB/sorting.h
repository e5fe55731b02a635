#ifndef KESTALIB_SORTING_H
#define KESTALIB_SORTING_H

#include <vector>

#include "general_includes.h"


// Sorting and selection over plain arrays. Most routines move an index array (perm) in step
// with the numbers; with init set, perm starts as the identity, so afterwards perm[k] is the
// input position of the element now at position k. Ranges [l, r] are inclusive.
// The quick sort, the partial sorts and the selection draw their pivots from a stream of their
// own (pivotRand), restarted with the global one: every call advances it by a data-dependent
// number of draws, and the global stream not at all.
// Templates over T exist for T = double and T = long_64.
namespace Utilities {

// A pivot position in [mini, maxi] from the pivots' stream.
int pivotRand(int mini, int maxi);

void radixSort(int n, long_64* numbers, int* perm, bool init);
void rdxSort(int n, long_64* numbers, int bits, int* perm);
bool cntSort(int n, long_64* numbers, ulong_64* keys, int bits, int* perm);

template <typename T>
void quickSort(int n, T* numbers, int* perm, bool init);
template <typename T>
void qSort(T* numbers, int l, int r, int* perm);
template <typename T>
int partition(T* numbers, int l, int r, int* perm);
template <typename T>
int partition(T* numbers, int l, int r);
int maxPartition(double* numbers, int l, int r, int* perm);

void partialMinSort(int n, double* numbers, int* perm, int ne, bool init);
void partialMaxSort(int n, double* numbers, int* perm, int ne, bool init);
// Over numbers that hold every long and every double exactly.
void partialMinSort(int n, long double* numbers, int* perm, int ne, bool init);
void partialMaxSort(int n, long double* numbers, int* perm, int ne, bool init);
void partialMinQSort(double* numbers, int l, int r, int* perm, int ne);
void partialMaxQSort(double* numbers, int l, int r, int* perm, int ne);

template <typename T>
void insertionSort(int n, T* numbers, int* perm);
template <typename T>
void maxInsertionSort(int n, T* numbers, int* perm);
template <typename T>
void selectionSort(int n, T* arr, int* perm, int k);
template <typename T>
void maxSelectionSort(int n, T* arr, int* perm, int k);

template <typename T>
void merge(int n, T* numbers, int* perm, int m, T* newNumbers, int* newPerm);
template <typename T>
void merge(T* numbers, int l, int m, int r);
template <typename T>
void mSort(T* numbers, int l, int r);
template <typename T>
void mergeSort(T* numbers, int n);

template <typename T>
T ith(T* numbers, int l, int r, int i, int* perm, int& ind);
template <typename T>
T ithValue(int n, T* numbers, int i, int& ind, bool max);
template <typename T>
T ithValue(std::vector<T> numbers, int i, int& ind, bool max);
template <typename T>
double cvar(int n, T* numbers, int i, int& ind, bool max);
template <typename T>
double cvar(std::vector<T> numbers, int i, int& ind, bool max);

void swap(int* numbers, int a, int b);
void swap(double* numbers, int a, int b);
void swap(long_64* numbers, int a, int b);
void swap(double& a, double& b);
void swap(long_64& a, long_64& b);

}  // namespace Utilities

#endif
