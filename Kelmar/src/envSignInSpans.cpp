// Spans of what is signed in: the terms an operation builds for its own use, in the order they
// signed in, taken out of the model or released as a whole when the operation ends. Nothing
// here allocates: a clean-up after running out of memory must not fail in turn.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "baseTerm.h"
#include "composite.h"
#include "envImpl.h"
#include "transductor.h"

namespace Tarvex_Impl {

namespace {

template <class T>
void deleteRange(std::vector<T*>& list, size_t begin, size_t end) {
    for (size_t i = begin; i < end && i < list.size(); ++i) {
        T* doomed = list[i];
        list[i] = nullptr;
        delete doomed;
    }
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
    if (updateQueue.empty()) return;
    updateQueue.retain(
        [&](int ind) {
            const size_t at = static_cast<size_t>(ind);
            if (at < begin || at >= end) return true;
            if (toBeUpdated != nullptr) toBeUpdated->rem(ind);
            return false;
        },
        [&](int ind) { return compositeLevel[static_cast<size_t>(ind)]; });
}

// The registries keep empty slots, so later handles keep their meaning.
void Env::releaseSignInSpan(SignInSpan& span) {
    detachSignInSpan(span);
    const size_t end = std::min(span.compositesEnd, composites.size());
    deleteRange(composites, span.compositesBegin, end);
    deleteRange(data, span.dataBegin, span.dataEnd);
    deleteRange(objects, span.objectsBegin, span.objectsEnd);
    span = SignInSpan();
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

// Copies of the model's own terms made meanwhile stay: later terms find and share them.
void Env::dropLayerCopies(const SignInSpan& span, const std::vector<size_t>& before) {
    for (size_t l = 0; l < before.size() && l < layerTransductors.size(); ++l) {
        std::vector<Transductor>& list = layerTransductors[l];
        size_t kept = before[l];
        for (size_t k = before[l]; k < list.size(); ++k) {
            if (signedInWithin(span, list[k].source)) {
                inMap.erase(std::make_pair(list[k].source, static_cast<int>(l)));
                continue;
            }
            list[kept++] = list[k];
        }
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
    }
}

}  // namespace Tarvex_Impl
