#ifndef KELMAR_CANVASHANDLE_H
#define KELMAR_CANVASHANDLE_H

#include <vector>

#include "handlePointer.h"
#include "term.h"

namespace Tarvex_Impl {
class CanvasWrapper;
class Env;
}

namespace Tarvex {

class Env;

// The public handle of an assignable array of terms or data. Copies are shallow; the
// environment owns the canvas.
class Canvas {
public:
    Canvas() : env(nullptr), impl(nullptr) {}
    Canvas(Env* e, Tarvex_Impl::CanvasWrapper* w) : env(e), impl(w) {}

    Term get(std::vector<Term> indices) const;
    Canvas slice(std::vector<int> indices, std::vector<int> values);
    Tarvex_Impl::Env* getEnv();
    std::vector<Term> to_1d();
    std::vector<std::vector<Term>> to_2d();
    std::vector<std::vector<std::vector<Term>>> to_3d();
    std::vector<std::vector<std::vector<std::vector<Term>>>> to_4d();
    std::vector<std::vector<std::vector<std::vector<std::vector<Term>>>>> to_5d();
    std::vector<std::vector<std::vector<std::vector<std::vector<std::vector<Term>>>>>> to_6d();

    Env* env;
    HandlePointer<Tarvex_Impl::CanvasWrapper> impl;

private:
    // The canvas's wrapper; refuses an empty canvas.
    Tarvex_Impl::CanvasWrapper* live() const;
};

}  // namespace Tarvex

#endif
