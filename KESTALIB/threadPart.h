#ifndef KESTALIB_THREADPART_H
#define KESTALIB_THREADPART_H

namespace Utilities {

// The calling thread's instance of a thread-local variable, looked up once. Built into a shared
// object, the code reaches such a variable through a call, which the compiler would make again at
// each use (it counts the address as cheap to recompute); the empty asm hides the address from
// it, so that the caller keeps it.
template <class T>
inline T& threadPart(T& local) {
    T* part = &local;
    asm("" : "+r"(part));
    return *part;
}

}  // namespace Utilities

#endif
