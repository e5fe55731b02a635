#ifndef KELMAR_RANKEDSELECTION_H
#define KELMAR_RANKEDSELECTION_H

#include <cmath>
#include <type_traits>
#include <vector>

#include "compositeTerm.h"
#include "general_includes.h"
#include "mutableData.h"
#include "taintTally.h"
#include "value.h"

namespace Tarvex_Impl {

// A selection by rank among the children x_1 .. x_n, the rank being child 0 rounded (the
// i-th value, the CVaR): the x's are read into a buffer of doubles, and the position of the
// selected element among them is published through a settable leaf one level above the term.
// Number is the buffer's type: double, or ExactNumber where the selection is one of the x's
// themselves (integers beyond 2^53 apart from their neighbours).
//
// Derived supplies `static double select(int n, Number* x, int rank, int& position,
// bool max)`, the selection among n numbers, `static Value selected(double number, const
// Value& element)`, the value published for the selection and the element at its position, and `static void checkChildren(size_t)`, the
// refusal of too few children. Its constructor initialises the virtual base with
// refuseTooFew(env, children), writes its trace and calls finishConstruction().
template <class Derived, class Number = double>
class RankedSelection : public CompositeTerm {
public:
    typedef DataStructures::Value Value;

    MutableData* getIndex() { return index; }

    // Frozen, the value stays as it is while the position goes on being published; released,
    // it is computed again at the next update pass.
    bool holdOwnValue(bool held) override {
        if (valueHeld == held) return true;
        valueHeld = held;
        if (!held) queueFromScratch();
        return true;
    }

    // Records a changed child in O(1): the term graph tells a parent at most once per pass,
    // and a list that holds one term n times hears of its change n times.
    void childWasUpdated(int ind) override { recordChange(ind); }

    int numberOfTerms;
    // The x's as the term last read them: at its last selection, and since then where an
    // update kept the selected element.
    std::vector<Number> vals;
    MutableData* index;
    int indexValue;
    bool max;
    bool valueHeld = false;
    // Which x's are undefined or NaN: a selection by rank depends on every x.
    TaintTally tainted;

protected:
    RankedSelection(Env* env, const std::vector<Term*>& children, bool maxi)
        : EnvObject(env), CompositeTerm(env, children, Value(long_64(0)), true),
          numberOfTerms(static_cast<int>(children.size()) - 1), index(nullptr), indexValue(0),
          max(maxi), tainted(children.size()) {}

    // For the initialiser of the virtual base, so that a refusal comes before anything signs
    // in.
    static Env* refuseTooFew(Env* env, const std::vector<Term*>& children) {
        Derived::checkChildren(children.size());
        return env;
    }

    // Creates the position leaf and the buffer and computes the first value.
    void finishConstruction() {
        index = new MutableData(env, level + 1, layer, Value(long_64(0)));
        index->producedBy(this);
        TARVEX_ASSERT(numberOfTerms>1);
        vals.assign(static_cast<size_t>(numberOfTerms), Number(0));
        update(true);
    }

    // The selection over the children's current values.
    double selectCurrent(int& position) {
        const int rank = roundRank(child[0]->getValue().getDoubleValue());
        for (int k = 1; k <= numberOfTerms; ++k) {
            noteTaint(k);
            vals[k - 1] = readNumber(child[k]->getValue());
        }
        return Derived::select(numberOfTerms, vals.data(), rank, position, max);
    }

    // x_k as it reads now, for the flag of the selection.
    void noteTaint(int k) { tainted.note(static_cast<size_t>(k), child[static_cast<size_t>(k)]->getValue()); }

    // The flag of the selection: undefined where the rank or an x is undefined or NaN.
    DataStructures::ValueType selectionFlag() const {
        return tainted.any() || child[0]->getValue().taints() ? DataStructures::undefined : DataStructures::ok;
    }

    // Gives the value (unless frozen) and the position the selection's flag; whether that
    // changed the value.
    bool flagSelection() {
        const DataStructures::ValueType t = selectionFlag();
        const bool undefined = t == DataStructures::undefined;
        if (index->getValue().isUndefined() != undefined) index->set(Value(long_64(indexValue), t));
        if (valueHeld || value.isUndefined() == undefined) return false;
        value = DataStructures::numberOf(value);
        if (undefined) value.setUndefined();
        return true;
    }

    // Sets the value and the position and clears the recorded changes.
    void computeFully() {
        int p = 0;
        const double selection = selectCurrent(p);
        const Value& element = child[static_cast<size_t>(p) + 1]->getValue();
        if (!valueHeld) value = Derived::selected(selection, element);
        indexValue = p;
        index->set(Value(long_64(p), selectionFlag()));
        flagSelection();
        todo.clear();
    }

    Value recomputeAndNotify() {
        oldValue = value;
        computeFully();
        notifyParents();
        return value;
    }

    // The selection among plain values read as doubles; an empty list gives an undefined
    // real 0.
    static Value selectAmong(int rank, const std::vector<Value>& values, bool maxi) {
        if (values.empty()) return Value(0.0, DataStructures::undefined);
        std::vector<Number> numbers;
        numbers.reserve(values.size());
        for (const Value& v : values) numbers.push_back(readNumber(v));
        int position = 0;
        const int n = static_cast<int>(numbers.size());
        const double selection = Derived::select(n, numbers.data(), rank, position, maxi);
        Value v = Derived::selected(selection, values[static_cast<size_t>(position)]);
        for (const Value& x : values)
            if (x.taints()) v.setUndefined();
        return v;
    }

    // The rank the selection uses: child 0 rounded, clamped to 0 .. n - 1.
    int currentRank() const {
        const int rank = roundRank(child[0]->getValue().getDoubleValue());
        return rank < 0 ? 0 : (rank >= numberOfTerms ? numberOfTerms - 1 : rank);
    }

    static Number readNumber(const Value& v) {
        if (std::is_same<Number, double>::value) return static_cast<Number>(v.getDoubleValue());
        return static_cast<Number>(DataStructures::exactNumber(v));
    }

private:
    // Nearest integer, halves away from zero; far-out ranks are clamped by the selection
    // anyway.
    static int roundRank(double r) {
        if (std::isnan(r)) return 0;
        if (r > 1e9) return 1000000000;
        if (r < -1e9) return -1000000000;
        return static_cast<int>(std::lround(r));
    }
};

}  // namespace Tarvex_Impl

#endif
