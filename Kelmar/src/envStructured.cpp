// Structured decisions and sub-models of the public environment: each operation writes its
// trace line, refuses terms that are empty or of another environment, and hands the
// wrappers to the environment's factory, which checks the shapes.

#include <iostream>
#include <vector>

#include "convexCombinationObject.h"
#include "env.h"
#include "envImpl.h"
#include "facadeTexts.h"

namespace Tarvex {

namespace {

// Calls on the public environment are turned into calls on the implementation here. An operation
// first obtains a Live handle through changing, with DECLARE for new decisions and BUILD for
// operators over terms, then unwraps its terms with own and wraps the factory's result in a public
// handle. Overloads with and without a condition meet in one private maker, where a null pointer
// stands for no condition. The texts below are passed to own, so an error names the operator the
// user called.
const char* const SORTING_FOREIGN =
    "Sorting operator on terms that do not share the same environment!\n";
const char* const LP_FOREIGN = "lp operator on terms that do not share the same environment!\n";
const char* const SYSTEM_FOREIGN =
    "equation_system operator on terms that do not share the same environment!\n";

}  // namespace

// Unwraps row by row through the single-row overload, so the result has the same rows in the same
// order, uneven lengths included. Lengths are not compared here, and an empty matrix gives an
// empty result.
Vector2<Tarvex_Impl::TermWrapper*> Env::own(const Vector2<Term>& rows, const char* foreignText) {
    Vector2<Tarvex_Impl::TermWrapper*> wrappers;
    wrappers.reserve(rows.size());
    for (const std::vector<Term>& row : rows) wrappers.push_back(own(row, foreignText));
    return wrappers;
}

// The object signs in to the environment, which owns it from then on; a refused request
// throws before it signs in.
ConvexCombination Env::convex_combination(int n) {
    // The handle is taken before the trace line is written, so if changing throws, no trace of the
    // call appears. The later operations that trace keep the same order.
    Live e = changing(Facade::DECLARE);
    Utilities::TraceLine(std::cout) << "Tarvex::Env::convex_combination(int)\n";
    return ConvexCombination(Tarvex_Impl::ConvexCombination::create(e, n));
}

ConvexCombination Env::convex_combination(std::vector<double> init) {
    Live e = changing(Facade::DECLARE);
    Utilities::TraceLine(std::cout) << "Tarvex::Env::convex_combination(vector<double>)\n";
    return ConvexCombination(Tarvex_Impl::ConvexCombination::create(e, init));
}

Permutation Env::permutation(int numberOfPositions) {
    Live e = changing(Facade::DECLARE);
    Utilities::TraceLine(std::cout) << "Tarvex::Env::permutation(int)\n";
    // The empty list means that no initial order is given; only the number of positions is passed
    // on.
    return Permutation(e->createEfficientPermutation(numberOfPositions, {}));
}

// The size of init is the number of positions, so the two always agree.
Permutation Env::permutation(std::vector<int> init) {
    // A list of five values asks for five positions. An empty list ends in the same factory call
    // as permutation(0).
    Live e = changing(Facade::DECLARE);
    Utilities::TraceLine(std::cout) << "Tarvex::Env::permutation(vector<int>)\n";
    return Permutation(e->createEfficientPermutation(static_cast<int>(init.size()), init));
}

Sorting Env::int_sorting(std::vector<Term> terms) {
    Live e = changing(Facade::BUILD);
    Utilities::TraceLine(std::cout) << "Tarvex::Env::int_sorting(vector<Tarvex::Term>)\n";
    // Unwrapping runs before the factory's count check, so a single foreign term is reported as
    // foreign, while a single term of this environment gets the error about needing two terms.
    return Sorting(e->createLongSorting(own(terms, SORTING_FOREIGN)));
}

Sorting Env::float_sorting(std::vector<Term> terms) {
    Live e = changing(Facade::BUILD);
    Utilities::TraceLine(std::cout) << "Tarvex::Env::float_sorting(vector<Tarvex::Term>)\n";
    return Sorting(e->createDoubleSorting(own(terms, SORTING_FOREIGN)));
}

Sorting Env::partial_sorting(std::vector<Term> terms, int topNumber, bool maximize) {
    Live e = changing(Facade::BUILD);
    Utilities::TraceLine(std::cout)
        << "Tarvex::Env::partial_sorting(vector<Tarvex::Term>,int,bool)\n";
    // The range of topNumber is left to the factory: three extremes of two terms pass through here
    // and are refused there.
    return Sorting(e->createExtremeSorting(own(terms, SORTING_FOREIGN), topNumber, maximize));
}

LP Env::lp(std::vector<Term> objTerms, std::vector<Term> varBounds, std::vector<Term> rowBounds,
           Vector2<Term> matrix, bool maximize) {
    return makeLP(objTerms, varBounds, rowBounds, matrix, maximize, nullptr);
}

LP Env::lp(std::vector<Term> objTerms, std::vector<Term> varBounds, std::vector<Term> rowBounds,
           Vector2<Term> matrix, bool maximize, Term condition) {
    // The pointer refers to this call's own parameter, which outlives the call to makeLP; makeLP
    // only reads it to fetch the wrapper and must not keep it.
    return makeLP(objTerms, varBounds, rowBounds, matrix, maximize, &condition);
}

LP Env::makeLP(const std::vector<Term>& objTerms, const std::vector<Term>& varBounds,
               const std::vector<Term>& rowBounds, const Vector2<Term>& matrix, bool maximize,
               const Term* condition) {
    Live e = changing(Facade::BUILD);
    Utilities::TraceLine(std::cout)
        << "Tarvex::Env::lp(vector<Tarvex::Term>,vector<Tarvex::Term>,vector<Tarvex::Term>,"
           "vector<vector<Tarvex::Term> >,bool)\n";
    // C++ does not fix the order in which these arguments are evaluated. All of them use the same
    // text, so the message is the same whichever foreign term is met first.
    return LP(e->createLPTerm(own(objTerms, LP_FOREIGN), own(varBounds, LP_FOREIGN),
                              own(rowBounds, LP_FOREIGN), own(matrix, LP_FOREIGN), maximize,
                              condition == nullptr ? nullptr : own(*condition, LP_FOREIGN)));
}

// A flat list of terms with row and column indices selects this sparse form; a nested matrix
// without indices selects the dense one.
EQSystem Env::equation_system(std::vector<Term> matrix, std::vector<int> rows,
                              std::vector<int> cols, Vector2<Term> rhs) {
    return makeSparseSystem(matrix, rows, cols, rhs, nullptr);
}

EQSystem Env::equation_system(std::vector<Term> matrix, std::vector<int> rows,
                              std::vector<int> cols, Vector2<Term> rhs, Term condition) {
    return makeSparseSystem(matrix, rows, cols, rhs, &condition);
}

EQSystem Env::equation_system(Vector2<Term> matrix, Vector2<Term> rhs) {
    return makeDenseSystem(matrix, rhs, nullptr);
}

EQSystem Env::equation_system(Vector2<Term> matrix, Vector2<Term> rhs, Term condition) {
    return makeDenseSystem(matrix, rhs, &condition);
}

EQSystem Env::makeSparseSystem(const std::vector<Term>& matrix, const std::vector<int>& rows,
                               const std::vector<int>& cols, const Vector2<Term>& rhs,
                               const Term* condition) {
    Live e = changing(Facade::BUILD);
    // Only the terms are unwrapped; rows and cols go to the factory as given, with no comparison
    // of their lengths here.
    return EQSystem(e->createLUFact(own(matrix, SYSTEM_FOREIGN), rows, cols, own(rhs, SYSTEM_FOREIGN),
                                    condition == nullptr ? nullptr : own(*condition, SYSTEM_FOREIGN)));
}

EQSystem Env::makeDenseSystem(const Vector2<Term>& matrix, const Vector2<Term>& rhs,
                              const Term* condition) {
    Live e = changing(Facade::BUILD);
    // The dense call reaches another overload of createLUFact, chosen by the nested matrix and the
    // missing index lists.
    return EQSystem(e->createLUFact(own(matrix, SYSTEM_FOREIGN), own(rhs, SYSTEM_FOREIGN),
                                    condition == nullptr ? nullptr : own(*condition, SYSTEM_FOREIGN)));
}

}  // namespace Tarvex
