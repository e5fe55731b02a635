#ifndef KELMAR_CANVASWRAPPER_H
#define KELMAR_CANVASWRAPPER_H

#include <iostream>
#include <variant>
#include <vector>

#include "dataVariant.h"
#include "envObject.h"
#include "nestedGrid.h"
#include "referenceTerm.h"
#include "tensor.h"
#include "termWrapper.h"

namespace Tarvex_Impl {

class Env;

enum class CanvasType : int { Double = 0, Long = 1, Bool = 2, None = 3 };

// The model's assignable array: constant data, or reference terms that point at term
// handles (main cells in the canvas's environment, scenario cells in the twin).
class CanvasWrapper : public EnvObject {
public:
    typedef DataVariant CanvasVariant;
    typedef DataStructures::Tensor<ReferenceTerm*> RefTensor;

    // Terms: the grid and the scenario grids (the same grid once in a stochastic
    // environment).
    template <class G>
    CanvasWrapper(Env* e, const std::vector<G>& _repeats,
                  const std::vector<std::vector<G>>& _scens, bool _det);
    // Over ready reference tensors, which the canvas then owns.
    CanvasWrapper(Env* e, RefTensor* _repeats, std::vector<RefTensor*> _scens);
    // Constant data from nested vectors, or over a ready data tensor (taken over).
    template <class V>
    CanvasWrapper(Env* e, const std::vector<V>& _data);
    template <class T>
    CanvasWrapper(Env* e, DataStructures::Tensor<T>* _data);
    // The copy of a term canvas whose main cells lie on layer lay; it shares the source's
    // tensors and releases none of them.
    CanvasWrapper(Env* e, CanvasWrapper* orig, int lay);
    ~CanvasWrapper() override;

    void setEnvironment(Env* e) override;

    CanvasType getType() const;
    template <class T>
    DataStructures::Tensor<T>* get() const {
        return std::get<DataStructures::Tensor<T>*>(data);
    }
    RefTensor* getScen(int s) const;

    CanvasWrapper* slice(std::vector<int> indices, std::vector<int> values);
    CanvasWrapper* toReference();
    // Read-back as handles, one per cell: dereferencing terms for a term canvas, constants
    // for a data canvas.
    template <int N>
    grid::Nested<TermWrapper*, N> toNd() const;
    std::vector<TermWrapper*> to1d() const { return toNd<1>(); }
    std::vector<std::vector<TermWrapper*>> to2d() const { return toNd<2>(); }
    grid::Nested<TermWrapper*, 3> to3d() const { return toNd<3>(); }
    grid::Nested<TermWrapper*, 4> to4d() const { return toNd<4>(); }
    grid::Nested<TermWrapper*, 5> to5d() const { return toNd<5>(); }
    grid::Nested<TermWrapper*, 6> to6d() const { return toNd<6>(); }

    void determineLevels();
    // Refuses, before anything is built, cells that would have to move to layer lay while
    // they may point at a random term: such a term has no single copy on another layer.
    static void refuseLayerMove(const std::vector<ReferenceTerm*>& cells, int lay);
    static void refuseLayerMove(const std::vector<Term*>& terms, int lay);
    // The highest layer of the cells and their terms (lifting moves the main cells in place,
    // possibly above the canvas's own layer).
    static int cellLayer(const std::vector<ReferenceTerm*>& cells);
    // Number of cells of the canvas.
    int cellCount() const;

    CanvasVariant data;
    RefTensor* repeats;
    std::vector<RefTensor*> scens;
    int dimension;
    bool deterministic;
    bool referenceDeterministic;
    int repeatLevel;
    int scensLevel;
    int repeatLayer;
    int scensLayer;

private:
    void clearLevels();
    template <class G>
    RefTensor* createCanvas(const std::vector<G>& vec, bool repeat);
    ReferenceTerm* mainReference(TermWrapper* w) const;
    ReferenceTerm* scenarioReference(TermWrapper* w) const;
    // The data elements as constants (booleans as integers when boolAsLong) of the canvas's environment, in row-major order.
    std::vector<TermWrapper*> constants(int errorNumber, bool boolAsLong) const;
    std::vector<TermWrapper*> readBack(int N, int errorNumber) const;
    [[noreturn]] static void internalError(int number);
    void recordInEnvironment();

    bool ownsTensors;
};

template <class G>
CanvasWrapper::CanvasWrapper(Env* e, const std::vector<G>& _repeats,
                             const std::vector<std::vector<G>>& _scens, bool _det)
    : EnvObject(e), data(), repeats(nullptr), scens(_scens.size(), nullptr),
      dimension(1 + grid::depth<G>()), deterministic(_scens.size() < 2),
      referenceDeterministic(_det), ownsTensors(true) {
    clearLevels();
    setEnvironment(e);
    if (dimension == 1)
        std::cout << "Tarvex_Impl::CanvasWrapper(Tarvex_Impl::Env*, vector<Tarvex_Impl::TermWrapper*>, "
                     "vector<vector<Tarvex_Impl::TermWrapper*>>)\n"
                  << std::flush;
    else if (dimension == 2)
        std::cout << "Tarvex_Impl::CanvasWrapper(Tarvex_Impl::Env*, vector<vector<Tarvex_Impl::Term*>>, "
                     "vector<vector<vector<Tarvex_Impl::Term*>>>)\n";
    else
        std::cout << "Tarvex_Impl::CanvasWrapper(Tarvex_Impl::Env*, "
                     "vector<vector<Tarvex_Impl::TermWrapper*>>, "
                     "vector<vector<vector<Tarvex_Impl::TermWrapper*>>>)\n";
    // a constructor that fails runs no destructor: the tensors made so far go with it (the record
    // in the environment is the last step, made whole or not at all)
    try {
        repeats = createCanvas(_repeats, true);
        for (size_t s = 0; s < _scens.size(); ++s) scens[s] = createCanvas(_scens[s], false);
        determineLevels();
        recordInEnvironment();
    } catch (...) {
        delete repeats;
        for (auto* t : scens) delete t;
        throw;
    }
}

template <class G>
CanvasWrapper::RefTensor* CanvasWrapper::createCanvas(const std::vector<G>& vec, bool repeat) {
    auto cells = grid::map<ReferenceTerm*>(vec, [this, repeat](TermWrapper* w) {
        return repeat ? mainReference(w) : scenarioReference(w);
    });
    return new RefTensor(cells);
}

template <class V>
CanvasWrapper::CanvasWrapper(Env* e, const std::vector<V>& _data)
    : EnvObject(e), data(), repeats(nullptr), dimension(1 + grid::depth<V>()),
      deterministic(true), referenceDeterministic(true), ownsTensors(true) {
    clearLevels();
    typedef typename grid::Inner<V>::type T;
    data = new DataStructures::Tensor<T>(_data);
    setEnvironment(e);
    std::cout << "Tarvex_Impl::CanvasWrapper(Tarvex_Impl::Env*, vector<vector<Tarvex_Impl::Term*>>, "
                 "vector<vector<vector<Tarvex_Impl::Term*>>>)\n";
}

template <class T>
CanvasWrapper::CanvasWrapper(Env* e, DataStructures::Tensor<T>* _data)
    : EnvObject(e), data(_data), repeats(nullptr), dimension(_data->getDimensionality()),
      deterministic(true), referenceDeterministic(true), ownsTensors(true) {
    clearLevels();
    setEnvironment(e);
    std::cout << "Tarvex_Impl::CanvasWrapper(Tarvex_Impl::Env*, ...)\n";
}

}  // namespace Tarvex_Impl

#endif
