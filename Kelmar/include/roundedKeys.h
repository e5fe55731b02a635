#ifndef KELMAR_ROUNDEDKEYS_H
#define KELMAR_ROUNDEDKEYS_H

#include "general_includes.h"
#include "value.h"

namespace Tarvex_Impl {

// Reading and matching of values for the integral switch conditions: a value is rounded to
// the nearest integer, kept whole as a long_64, and matched exactly.
struct RoundedKeys {
    typedef long_64 Key;
    static Key read(const DataStructures::Value& v) {
        return DataStructures::round(v).getLongValue();
    }
    static bool same(Key a, Key b) { return a == b; }
    static bool identical(Key a, Key b) { return a == b; }
    // The keys that can match v: v alone.
    static Key lowestNear(Key v) { return v; }
    static Key highestNear(Key v) { return v; }
};

}  // namespace Tarvex_Impl

#endif
