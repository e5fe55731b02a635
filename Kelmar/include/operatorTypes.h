#ifndef KELMAR_OPERATORTYPES_H
#define KELMAR_OPERATORTYPES_H

namespace Tarvex {

// Functions a unary operator term applies to its child's value.
enum UnaryOperator {
    Uminus = 0,
    Uabs = 1,
    Ulog = 2,
    Uexp = 3,
    Umin0 = 4,
    Umax0 = 5,
    Uceil = 6,
    Ufloor = 7,
    Uround = 8,
    Utrunc = 9,
    Usin = 10,
    Ucos = 11,
    Usqr = 12,
    Usqrt = 13,
    Unot = 14,
    Ubool = 15,
    UnormCDF = 16,
    Uprobit = 17
};

// Operations a binary operator term applies to (left, right); the last four are penalties.
enum BinaryOperator {
    Bminus = 0,
    Bover = 1,
    Bdiv = 2,
    BroundDiv = 3,
    Bmod = 4,
    BroundMod = 5,
    Bpow = 6,
    BroundExpPow = 7,
    Babs = 8,
    Beucl = 9,
    Blower = 10,
    Bleq = 11,
    Bgreater = 12,
    Bgeq = 13,
    Bequal = 14,
    BnotEqual = 15,
    BleqConstraint = 16,
    BnotEqualConstraint = 17,
    BequalConstraint = 18,
    BminConstraint = 19
};

}  // namespace Tarvex

#endif
