/*
 * Holds the cells of a canvas either as a tensor of plain data or as reference terms, with one
 * main tensor and optional scenario tensors. Plain data becomes references through toReference,
 * slice cuts out a part in the same form, and toNd reads the cells back as term handles through
 * readBack. Levels and layers are derived from the referenced terms, and the terms created for
 * reading are placed above them. A wrapper built from tensors owns them, while a copy lifted to a
 * later layer borrows them.
 */
#include "canvasWrapper.h"

#include <stdexcept>
#include <string>

#include "composite.h"
#include "deref.h"
#include "envImpl.h"
#include "termImpl.h"

namespace Tarvex_Impl {

using DataStructures::Value;

namespace {

const char* const READ_BACK_DEPTH[] = {
    "", "Called to_1d on Canvas that is not 1-D!\n", "Called to_2d on Canvas that is not 2-D!\n",
    "Called to_3d on Canvas that is not 3-D!\n", "Called to_4d on Canvas that is not 4-D!\n",
    "Called to_5d on Canvas that is not 5-D!\n", "Called to_6d on Canvas that is not 6-D!\n"};
const char* const RANDOM_CELL_ON_LAYER =
    "Canvas Error! A canvas cell that may point at a random term cannot be read on a later "
    "layer: aggregate the random term over the scenarios first!\n";
// to_5d reports the number of to_4d.
const int READ_BACK_ERROR[] = {0, 707, 708, 709, 710, 710, 711};

// The elements of a data tensor as values of their own kind: bool stays bool unless asked
// for integers.
template <class T>
std::vector<Value> valuesOf(const DataStructures::Tensor<T>* t, bool boolAsLong) {
    std::vector<Value> out;
    out.reserve(t->data.size());
    for (size_t i = 0; i < t->data.size(); ++i) {
        const T x = t->data[i];
        if constexpr (std::is_same_v<T, bool>)
            out.push_back(boolAsLong ? Value(long_64(x ? 1 : 0)) : Value(static_cast<bool>(x)));
        else if constexpr (std::is_same_v<T, long>)
            out.push_back(Value(long_64(x)));
        else
            out.push_back(Value(static_cast<double>(x)));
    }
    return out;
}

}  // namespace

// Takes ownership of the tensors at once, even when it throws. With one scenario tensor or none
// the canvas counts as deterministic, as all scenarios then read the same references.
CanvasWrapper::CanvasWrapper(Env* e, RefTensor* _repeats, std::vector<RefTensor*> _scens)
    : EnvObject(e), data(), repeats(_repeats), scens(std::move(_scens)),
      dimension(_repeats->getDimensionality()), deterministic(scens.size() <= 1),
      referenceDeterministic(true), ownsTensors(true) {
    clearLevels();
    try {
        // The check runs before the object signs in and before any cell is moved, so a refusal
        // leaves no half-moved canvas. The tensors are deleted by hand because no destructor runs
        // for an object whose constructor throws.
        refuseLayerMove(repeats->data, cellLayer(repeats->data));
    } catch (...) {
        delete repeats;
        for (RefTensor* t : scens) delete t;
        throw;
    }
    setEnvironment(e);
    std::cout << "Tarvex_Impl::CanvasWrapper(Tarvex_Impl::Env*,DataStructures::Tensor<ReferenceTerm*>* "
                 "_repeats, std::vector<DataStructures::Tensor<ReferenceTerm*>*> _scens)\n";
    Utilities::TraceLine line(std::cout);
    line << "scens size = " << scens.size() << "\n";
    line.flush();
    determineLevels();
    // A single cell that may read a random term is enough to make reading the whole canvas
    // non-deterministic.
    for (ReferenceTerm* r : repeats->getLinearizedData()) {
        if (r->mayReadRandom()) {
            referenceDeterministic = false;
            break;
        }
    }
    // Recording comes after determineLevels, because repeatLayer is part of what is recorded.
    recordInEnvironment();
}

CanvasWrapper::CanvasWrapper(Env* e, CanvasWrapper* orig, int lay)
    : EnvObject(e), data(orig->data), repeats(orig->repeats), scens(orig->scens),
      dimension(orig->dimension), deterministic(orig->deterministic),
      referenceDeterministic(orig->referenceDeterministic), repeatLevel(orig->repeatLevel),
      scensLevel(orig->scensLevel), repeatLayer(lay), scensLayer(orig->scensLayer),
      ownsTensors(false) {
    TARVEX_ASSERT(repeats!=nullptr);
    setEnvironment(e);
    // The source must already be recorded under its own layer, and the copy must lie on a strictly
    // later one.
    TARVEX_ASSERT(env->canvasMap.find(std::make_pair(orig, orig->repeatLayer))!=env->canvasMap.end());
    TARVEX_ASSERT(orig->repeatLayer<lay);
    Composite::updateReferenceTermVector(env, repeats->getLinearizedData(), repeatLayer);
    env->recordTarvexCanvas(this, orig, lay);
}

// Lifted copies share the tensors of their source, which releases them.
CanvasWrapper::~CanvasWrapper() {
    if (!ownsTensors) return;
    deleteData(data);
    if (repeats == nullptr) return;
    delete repeats;
    for (RefTensor* t : scens) delete t;
}

void CanvasWrapper::clearLevels() {
    repeatLevel = 0;
    scensLevel = 0;
    repeatLayer = 0;
    scensLayer = 0;
}

void CanvasWrapper::setEnvironment(Env* e) { signInAsObject(e); }

void CanvasWrapper::recordInEnvironment() { env->recordTarvexCanvas(this, this, repeatLayer); }

CanvasType CanvasWrapper::getType() const {
    if (std::holds_alternative<DataStructures::Tensor<double>*>(data)) return CanvasType::Double;
    if (std::holds_alternative<DataStructures::Tensor<long>*>(data)) return CanvasType::Long;
    if (std::holds_alternative<DataStructures::Tensor<bool>*>(data)) return CanvasType::Bool;
    return CanvasType::None;
}

CanvasWrapper::RefTensor* CanvasWrapper::getScen(int s) const {
    TARVEX_ASSERT(!scens.empty());
    // An index outside the list falls back to the first tensor. With one tensor, scenario 3 reads
    // scens[0], which lets readBack ask for more scenarios than there are tensors.
    if (s >= 0 && s < (int)scens.size()) return scens[static_cast<size_t>(s)];
    return scens[0];
}

int CanvasWrapper::cellCount() const {
    if (repeats != nullptr) return (int)repeats->data.size();
    int n = 0;
    visitData(data, [&n](const auto& t) { n = (int)t.data.size(); });
    return n;
}

ReferenceTerm* CanvasWrapper::mainReference(TermWrapper* w) const {
    Term* t = w->repeatTerm;
    // The reference lies above both the canvas and the term it points at: with repeatLevel 4 and a
    // term on level 2 it gets max(5, 2) + 1 = 6.
    const int lev = Utilities::maximum(repeatLevel + 1, t->getLevel()) + 1;
    const int lay = Utilities::maximum(repeatLayer, t->getLayer());
    return new ReferenceTerm(env, lev, lay, w);
}

ReferenceTerm* CanvasWrapper::scenarioReference(TermWrapper* w) const {
    // Scenario term 0 stands for all scenarios when the level and layer are chosen, so the wrapper
    // needs at least one scenario term.
    Term* t = w->getScenTerm(0);
    const int lev = Utilities::maximum(scensLevel + 1, t->getLevel()) + 1;
    const int lay = Utilities::maximum(scensLayer, t->getLayer());
    return new ReferenceTerm(env->getStochasticEnvironment(), lev, lay, w);
}

void CanvasWrapper::determineLevels() {
    repeatLevel = 0;
    repeatLayer = 0;
    for (ReferenceTerm* r : repeats->getLinearizedData()) {
        Term* t = r->get(-1);
        repeatLevel = Utilities::maximum(repeatLevel, t->getLevel());
        repeatLayer = Utilities::maximum(repeatLayer, Utilities::maximum(t->getLayer(), r->getLayer()));
    }
    // One above the highest referenced term: terms on levels 2 and 5 give 6.
    repeatLevel += 1;
    // Cells can be moved only now, since the target layer is the maximum over all of them.
    Composite::updateReferenceTermVector(env, repeats->getLinearizedData(), repeatLayer);
    scensLevel = 0;
    scensLayer = 0;
    for (size_t s = 0; s < scens.size(); ++s) {
        for (ReferenceTerm* r : scens[s]->getLinearizedData()) {
            // Each scenario tensor is asked for the term of its own scenario, so the scenario
            // level covers what is read there.
            Term* t = r->get(static_cast<int>(s));
            scensLevel = Utilities::maximum(scensLevel, Utilities::maximum(t->getLevel(), r->getLevel()));
            const int l = Utilities::maximum(t->getLayer(), r->getLayer());
            scensLayer = Utilities::maximum(scensLayer, l);
            // Scenario cells and the terms they point at must all lie on layer 0.
            TARVEX_ASSERT(l==0);
        }
    }
    scensLevel += 1;
}

// A cell whose term is already on the target layer passes even if it is random. Any other cell
// needs a copy there, which a random term or reference cannot have, so it is refused.
void CanvasWrapper::refuseLayerMove(const std::vector<ReferenceTerm*>& cells, int lay) {
    for (ReferenceTerm* r : cells) {
        const Term* t = r->get(-1);
        if (t->getLayer() == lay) continue;
        if (!t->isDeterministic() || !r->isDeterministic()) throw std::runtime_error(RANDOM_CELL_ON_LAYER);
    }
}

void CanvasWrapper::refuseLayerMove(const std::vector<Term*>& terms, int lay) {
    for (const Term* t : terms)
        if (t->getLayer() != lay && !t->isDeterministic()) throw std::runtime_error(RANDOM_CELL_ON_LAYER);
}

// Works out the same layer that determineLevels finds later, without changing a cell. A reference
// on layer 1 to a term on layer 2 gives 2; an empty list gives 0.
int CanvasWrapper::cellLayer(const std::vector<ReferenceTerm*>& cells) {
    int lay = 0;
    for (const ReferenceTerm* r : cells)
        lay = Utilities::maximum(lay, Utilities::maximum(r->getLayer(), r->get(-1)->getLayer()));
    return lay;
}

// It always throws, which is why callers can end a failing branch with it and return nothing.
void CanvasWrapper::internalError(int number) {
    throw std::runtime_error(std::string("Error in CanvasWrapper! Please report internal error ") +
                             std::to_string(number) + " to " + Utilities::SUPPORT_ADDRESS + "!\n");
}

CanvasWrapper* CanvasWrapper::slice(std::vector<int> indices, std::vector<int> values) {
    if (repeats != nullptr) {
        RefTensor* main = new RefTensor(*repeats, indices, values);
        std::vector<RefTensor*> sliced;
        try {
            for (RefTensor* t : scens) sliced.push_back(new RefTensor(*t, indices, values));
        } catch (...) {
            // Until the new wrapper is constructed nobody else owns these tensors, so a failed
            // slice has to free the finished ones here.
            delete main;
            for (RefTensor* t : sliced) delete t;
            throw;
        }
        // This call stays outside the try block: the constructor frees the tensors itself when it
        // throws, and a second delete would follow otherwise.
        return new CanvasWrapper(env, main, sliced);
    }
    switch (getType()) {
        case CanvasType::Double:
            return new CanvasWrapper(env, new DataStructures::Tensor<double>(*get<double>(), indices, values));
        case CanvasType::Long:
            return new CanvasWrapper(env, new DataStructures::Tensor<long>(*get<long>(), indices, values));
        case CanvasType::Bool:
            return new CanvasWrapper(env, new DataStructures::Tensor<bool>(*get<bool>(), indices, values));
        default:
            internalError(701);
    }
}

// Creates one constant per element, in the linear order of the tensor. The flag matters for bool
// data alone: with it true becomes 1, without it true stays a bool.
std::vector<TermWrapper*> CanvasWrapper::constants(int errorNumber, bool boolAsLong) const {
    std::vector<Value> vals;
    switch (getType()) {
        case CanvasType::Double: vals = valuesOf(get<double>(), true); break;
        case CanvasType::Long: vals = valuesOf(get<long>(), true); break;
        case CanvasType::Bool: vals = valuesOf(get<bool>(), boolAsLong); break;
        default:
            throw std::runtime_error(std::string("Tarvex internal error! Please report error number ") +
                                     std::to_string(errorNumber) + " to " +
                                     Utilities::SUPPORT_ADDRESS + "\n");
    }
    std::vector<TermWrapper*> out;
    out.reserve(vals.size());
    for (const Value& v : vals) out.push_back(env->createConstant(v));
    return out;
}

CanvasWrapper* CanvasWrapper::toReference() {
    std::vector<ReferenceTerm*> mainCells;
    for (TermWrapper* w : constants(702, true)) {
        Term* t = w->repeatTerm;
        const int lev = Utilities::maximum(repeatLevel, t->getLevel()) + 1;
        const int lay = Utilities::maximum(repeatLayer, t->getLayer());
        mainCells.push_back(new ReferenceTerm(env, lev, lay, w));
    }
    // The cells come as a flat list and take their shape from the data tensor, so their order must
    // be its linear order.
    auto shaped = [this](std::vector<ReferenceTerm*> cells) {
        RefTensor* t = new RefTensor();
        visitData(data, [t, &cells](const auto& d) { t->makeTensor(d, cells); });
        return t;
    };
    RefTensor* main = shaped(mainCells);
    Env* twin = env->getStochasticEnvironment();
    // Without a stochastic environment there are no scenario tensors to build.
    if (twin == nullptr) return new CanvasWrapper(env, main, {});
    std::vector<ReferenceTerm*> scenCells;
    for (TermWrapper* w : constants(703, true)) {
        Term* t = w->getScenTerm(0);
        const int lev = Utilities::maximum(scensLevel, t->getLevel()) + 1;
        const int lay = Utilities::maximum(scensLayer, t->getLayer());
        scenCells.push_back(new ReferenceTerm(twin, lev, lay, w));
    }
    // One scenario tensor serves all scenarios, because constants do not vary; the result
    // therefore still counts as deterministic.
    return new CanvasWrapper(env, main, {shaped(scenCells)});
}

// One handle per cell; in a stochastic environment one dereferencing term per reduced
// scenario (or per scenario tensor, when there are more), so that a cell pointing at a
// random term is read in every scenario.
std::vector<TermWrapper*> CanvasWrapper::readBack(int N, int errorNumber) const {
    // The depth is checked before any term is created, so a 2-D canvas read as 3-D throws and
    // leaves nothing behind.
    if (repeats != nullptr) {
        if (repeats->getDimensionality() != N) throw std::runtime_error(READ_BACK_DEPTH[N]);
    } else if (getType() != CanvasType::None) {
        if (dimension != N) throw std::runtime_error(READ_BACK_DEPTH[N]);
        // Plain data needs no dereferencing: its elements become constants, and bools stay bools.
        return constants(errorNumber, false);
    } else {
        internalError(errorNumber);
    }
    // Both conditions are needed: several scenario tensors may point at different terms, and even
    // a single tensor may point at a random one.
    const bool det = deterministic && referenceDeterministic;
    std::vector<TermWrapper*> out;
    const std::vector<ReferenceTerm*>& cells = repeats->getLinearizedData();
    out.reserve(cells.size());
    for (ReferenceTerm* r : cells) {
        TermWrapper* w = new TermWrapper(env);
        // The term is placed one level above the canvas, and the index -1 selects the main value
        // rather than a scenario.
        w->repeatTerm = new Deref(env, r, det, repeatLevel + 1, repeatLayer, -1);
        out.push_back(w);
    }
    Env* twin = env->getStochasticEnvironment();
    if (twin == nullptr) return out;
    // With 1 tensor and 10 reduced scenarios there are 10 copies, all reading tensor 0; with 12
    // tensors and 10 reduced scenarios there are 12.
    const int copies = Utilities::maximum((int)scens.size(), env->redScenarios);
    for (int s = 0; s < copies; ++s) {
        const std::vector<ReferenceTerm*>& sc = getScen(s)->getLinearizedData();
        // Handles are matched by position, so a scenario tensor must not have more cells than the
        // main one. Scenario terms are appended in the order of s.
        for (size_t c = 0; c < sc.size(); ++c)
            out[c]->scenTerms.push_back(new Deref(twin, sc[c], det, scensLevel + 1, scensLayer, s));
    }
    return out;
}

template <int N>
grid::Nested<TermWrapper*, N> CanvasWrapper::toNd() const {
    std::vector<TermWrapper*> flat = readBack(N, READ_BACK_ERROR[N]);
    DataStructures::Tensor<TermWrapper*> shaped;
    // The flat handles regain the shape of whichever tensor holds the cells.
    if (repeats != nullptr)
        shaped.makeTensor(*repeats, flat);
    else
        visitData(data, [&shaped, &flat](const auto& d) { shaped.makeTensor(d, flat); });
    return shaped.template toNd<N>();
}

// The template body is visible in this source file alone, so each depth used elsewhere must be
// instantiated here. The tables indexed by N also end at 6.
template grid::Nested<TermWrapper*, 1> CanvasWrapper::toNd<1>() const;
template grid::Nested<TermWrapper*, 2> CanvasWrapper::toNd<2>() const;
template grid::Nested<TermWrapper*, 3> CanvasWrapper::toNd<3>() const;
template grid::Nested<TermWrapper*, 4> CanvasWrapper::toNd<4>() const;
template grid::Nested<TermWrapper*, 5> CanvasWrapper::toNd<5>() const;
template grid::Nested<TermWrapper*, 6> CanvasWrapper::toNd<6>() const;

}  // namespace Tarvex_Impl
