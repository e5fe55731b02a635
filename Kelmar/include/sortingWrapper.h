#ifndef KELMAR_SORTINGWRAPPER_H
#define KELMAR_SORTINGWRAPPER_H

#include <vector>

#include "envObject.h"
#include "term.h"

namespace Tarvex_Impl {

class ExtremeSorting;
class LongSorting;
class DoubleSorting;
class SortingOutputs;
class MutableData;

// Holds one sorting of the main environment and its copies in the scenario twin, and turns
// their outputs into term handles.
class SortingWrapper : public EnvObject {
public:
    SortingWrapper(Env* env, ExtremeSorting* er);
    SortingWrapper(Env* env, ExtremeSorting* er, std::vector<ExtremeSorting*> es);
    SortingWrapper(Env* env, DoubleSorting* dr);
    SortingWrapper(Env* env, DoubleSorting* dr, std::vector<DoubleSorting*> ds);
    SortingWrapper(Env* env, LongSorting* lr);
    SortingWrapper(Env* env, LongSorting* lr, std::vector<LongSorting*> ls);
    ~SortingWrapper() override;

    void setEnvironment(Env* e) override;

    std::vector<Tarvex::Term> get();
    std::vector<Tarvex::Term> getPermutation();
    std::vector<Tarvex::Term> getPermutationInverse();
    Tarvex::Term get(int j);
    Tarvex::Term getPosition(int i);
    Tarvex::Term getOriginalPosition(int j);

    ExtremeSorting* er;
    std::vector<ExtremeSorting*> es;
    LongSorting* lr;
    std::vector<LongSorting*> ls;
    DoubleSorting* dr;
    std::vector<DoubleSorting*> ds;

private:
    // The one kind given is set; its trace line is written before signing in.
    SortingWrapper(Env* env, ExtremeSorting* er, std::vector<ExtremeSorting*> es, LongSorting* lr,
                   std::vector<LongSorting*> ls, DoubleSorting* dr, std::vector<DoubleSorting*> ds,
                   const char* trace);

    typedef std::vector<MutableData*> (SortingOutputs::*OutputList)() const;
    typedef MutableData* (SortingOutputs::*Output)(int) const;

    SortingOutputs* mainObject() const;
    std::vector<SortingOutputs*> copies() const;
    std::vector<Tarvex::Term> handles(OutputList list);
    Tarvex::Term handle(Output one, int index);
};

}  // namespace Tarvex_Impl

#endif
