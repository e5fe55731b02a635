#ifndef KELMAR_TENSORWRAPPER_H
#define KELMAR_TENSORWRAPPER_H

#include <iostream>
#include <variant>
#include <vector>

#include "dataVariant.h"
#include "envObject.h"
#include "nestedGrid.h"
#include "tensor.h"

namespace Tarvex_Impl {

class Term;

enum class TensorType : int { Double = 0, Float = 1, Long = 2, Int = 3, Bool = 4, None = 5 };

// A constant array behind a public tensor: data, or terms of the main environment with one
// grid per scenario copy, and the level and layer bounds the index terms over it take.
class TensorWrapper : public EnvObject {
public:
    typedef DataVariant TensorVariant;

    // Terms: the main grid and one grid of the same depth per scenario copy.
    template <class G>
    TensorWrapper(Env* e, const std::vector<G>& _repeats,
                  const std::vector<std::vector<G>>& _scens, bool _det);
    // Constant data of double, long or bool.
    template <class V>
    TensorWrapper(Env* e, const std::vector<V>& _data);
    ~TensorWrapper() override;

    void setEnvironment(Env* e) override;

    TensorType getType() const;
    template <class T>
    DataStructures::Tensor<T>* get() const {
        return std::get<DataStructures::Tensor<T>*>(data);
    }
    DataStructures::Tensor<Term*>* getScen(int s) const;
    void determineLevels();

    TensorVariant data;
    DataStructures::Tensor<Term*>* repeats;
    std::vector<DataStructures::Tensor<Term*>*> scens;
    int dimension;
    bool deterministic;
    int repeatLevel;
    int scensLevel;
    int repeatLayer;
    int scensLayer;

private:
    void clearLevels();
};

template <class G>
TensorWrapper::TensorWrapper(Env* e, const std::vector<G>& _repeats,
                             const std::vector<std::vector<G>>& _scens, bool _det)
    : EnvObject(e), data(), repeats(nullptr), scens(_scens.size(), nullptr),
      dimension(1 + grid::depth<G>()), deterministic(_det) {
    clearLevels();
    // a constructor that fails runs no destructor: the tensors made so far go with it
    try {
        repeats = new DataStructures::Tensor<Term*>(_repeats);
        setEnvironment(e);
        if (dimension == 1)
            std::cout << "Tarvex_Impl::TensorWrapper(Tarvex_Impl::Env*, vector<Tarvex_Impl::Term*>, "
                         "vector<vector<Tarvex_Impl::Term*>>)\n"
                      << std::flush;
        else
            std::cout << "Tarvex_Impl::TensorWrapper(Tarvex_Impl::Env*, vector<vector<Tarvex_Impl::Term*>>, "
                         "vector<vector<vector<Tarvex_Impl::Term*>>>)\n";
        for (size_t s = 0; s < _scens.size(); ++s)
            scens[s] = new DataStructures::Tensor<Term*>(_scens[s]);
        determineLevels();
    } catch (...) {
        delete repeats;
        for (auto* t : scens) delete t;
        throw;
    }
}

template <class V>
TensorWrapper::TensorWrapper(Env* e, const std::vector<V>& _data)
    : EnvObject(e), data(), repeats(nullptr), dimension(1 + grid::depth<V>()),
      deterministic(true) {
    clearLevels();
    typedef typename grid::Inner<V>::type T;
    data = new DataStructures::Tensor<T>(_data);
    setEnvironment(e);
    std::cout << "Tarvex_Impl::TensorWrapper(Tarvex_Impl::Env*, vector<vector<Tarvex_Impl::Term*>>, "
                 "vector<vector<vector<Tarvex_Impl::Term*>>>)\n";
}

}  // namespace Tarvex_Impl

#endif
