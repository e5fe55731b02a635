// Spans of what is signed in: the terms an operation builds for its own use, in the order they
// signed in, taken out of the model or released as a whole when the operation ends. The
// releases allocate nothing: a clean-up after running out of memory must not fail in turn.

#include <algorithm>
#include <tuple>
#include <vector>

#include "baseTerm.h"
#include "composite.h"
#include "envImpl.h"
#include "mutableData.h"
#include "referenceTerm.h"

namespace Tarvex_Impl {

namespace {

template <class T, class Kept>
void deleteRange(std::vector<T*>& list, size_t begin, size_t end, Kept kept) {
    for (size_t i = begin; i < end && i < list.size(); ++i) {
        if (kept(i)) continue;
        T* doomed = list[i];
        list[i] = nullptr;
        delete doomed;
    }
}

template <class T>
void deleteRange(std::vector<T*>& list, size_t begin, size_t end) {
    deleteRange(list, begin, end, [](size_t) { return false; });
}

template <class T>
void dropTrailingEmpty(std::vector<T*>& list) {
    while (!list.empty() && list.back() == nullptr) list.pop_back();
}

// The composites for which gone(handle) holds leave the update queue.
template <class Gone>
void dequeue(Env& e, Gone gone) {
    if (e.updateQueue.empty()) return;
    e.updateQueue.retain(
        [&](int ind) {
            if (!gone(static_cast<size_t>(ind))) return true;
            if (e.toBeUpdated != nullptr) e.toBeUpdated->rem(ind);
            return false;
        },
        [&](int ind) { return e.compositeLevel[static_cast<size_t>(ind)]; });
}

}  // namespace

SignInSpan Env::openSignInSpan() const {
    SignInSpan span;
    span.compositesBegin = span.compositesEnd = composites.size();
    span.dataBegin = span.dataEnd = data.size();
    span.objectsBegin = span.objectsEnd = objects.size();
    return span;
}

void Env::closeSignInSpan(SignInSpan& span) const {
    span.compositesEnd = composites.size();
    span.dataEnd = data.size();
    span.objectsEnd = objects.size();
}

// The decisions and every term signed in before the span keep their parents otherwise.
void Env::detachSignInSpan(const SignInSpan& span) {
    const size_t begin = span.compositesBegin;
    const size_t end = std::min(span.compositesEnd, composites.size());
    for (size_t c = begin; c < end; ++c) {
        if (composites[c] != nullptr) composites[c]->disconnect();
    }
    // Parents the span added last leave their children's lists as they found them, so that a
    // structure built and released again (each solve's own) leaves no trace in the numbering.
    for (size_t c = begin; c < end; ++c) {
        if (composites[c] == nullptr) continue;
        for (Term* t : composites[c]->child)
            if (t != nullptr) t->settleParentSlots();
    }
    dequeue(*this, [&](size_t at) { return at >= begin && at < end; });
}

void Env::releaseSignInSpan(SignInSpan& span, bool keepLayerCopies) {
    detachSignInSpan(span);
    const size_t end = std::min(span.compositesEnd, composites.size());
    deleteRange(composites, span.compositesBegin, end);
    deleteRange(data, span.dataBegin, span.dataEnd,
                [&](size_t i) { return keepLayerCopies && data[i] != nullptr && sharedLayerCopy(i); });
    deleteRange(objects, span.objectsBegin, span.objectsEnd);
    span = SignInSpan();
    dropTrailingEmptySlots();
}

// Copies are refreshed by a transductor or filled from a store of scenario values.
bool Env::sharedLayerCopy(size_t dataIndex) const {
    const Term* copy = data[dataIndex];
    for (const std::vector<Transductor>& list : layerTransductors) {
        for (const Transductor& td : list) {
            if (td.target == copy || static_cast<const Term*>(td.refTarget) == copy) return true;
        }
    }
    for (const auto& inputs : scenarioInData) {
        for (const std::tuple<int, int>& in : inputs) {
            if (static_cast<size_t>(std::get<1>(in)) == dataIndex) return true;
        }
    }
    return false;
}

// No handle refers to a slot past the last occupied one; earlier empty slots stay, so that
// later handles keep their meaning.
void Env::dropTrailingEmptySlots() {
    while (!composites.empty() && composites.back() == nullptr) {
        composites.pop_back();
        compositeLevel.pop_back();
        compositeLayer.pop_back();
    }
    dropTrailingEmpty(data);
    dropTrailingEmpty(objects);
    while (!compositeTerms.empty() && compositeTerms.back().first >= composites.size())
        compositeTerms.pop_back();
    while (!runningValues.empty() && runningValues.back().handle >= composites.size())
        runningValues.pop_back();
    compositesScanned = std::min(compositesScanned, composites.size());
}

// The span ends at the last slot it still holds, so that no later term takes one of its slots.
void Env::holdMadeObjective(SignInSpan here, SignInSpan twin) {
    TARVEX_ASSERT(!madeObjectiveHeld);
    madeObjective = withinRegistries(here);
    if (stochEnv != nullptr) madeObjectiveTwin = stochEnv->withinRegistries(twin);
    madeObjectiveHeld = true;
}

SignInSpan Env::withinRegistries(SignInSpan span) {
    dropTrailingEmptySlots();
    span.compositesEnd = std::min(span.compositesEnd, composites.size());
    span.dataEnd = std::min(span.dataEnd, data.size());
    span.objectsEnd = std::min(span.objectsEnd, objects.size());
    return span;
}

void Env::releaseMadeObjective() {
    if (!madeObjectiveHeld) return;
    realTarget = nullptr;
    releaseSignInSpan(madeObjective, true);
    if (stochEnv != nullptr) stochEnv->releaseSignInSpan(madeObjectiveTwin, true);
    madeObjectiveHeld = false;
}

std::vector<size_t> Env::transductorCounts() const {
    std::vector<size_t> counts;
    counts.reserve(layerTransductors.size());
    for (const std::vector<Transductor>& list : layerTransductors) counts.push_back(list.size());
    return counts;
}

bool Env::signedInWithin(const SignInSpan& span, const Term* t) const {
    const Composite* c = dynamic_cast<const Composite*>(t);
    if (c != nullptr) {
        const size_t at = static_cast<size_t>(c->getHandle());
        return c->getHandle() >= 0 && at >= span.compositesBegin && at < span.compositesEnd &&
               at < composites.size() && composites[at] == c;
    }
    const size_t end = std::min(span.dataEnd, data.size());
    for (size_t i = span.dataBegin; i < end; ++i) {
        if (data[i] != nullptr && static_cast<const Term*>(data[i]) == t) return true;
    }
    return false;
}

}  // namespace Tarvex_Impl
