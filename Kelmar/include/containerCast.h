#ifndef KELMAR_CONTAINERCAST_H
#define KELMAR_CONTAINERCAST_H

#include <iterator>
#include <type_traits>

namespace Utilities {

// Converts a whole container into another container type, element by element, in one
// expression: `std::vector<Base*> b = container_cast(derivedPointers);`. The converter only
// refers to the source, so it must be converted before the source goes away.
template <typename S>
class ContainerConverter {
public:
    explicit ContainerConverter(const S& s) : s_(s) {}

    // Restricted to targets built from an iterator range, so that assigning to a container
    // does not become ambiguous with its initializer-list assignment.
    template <typename U,
              typename = std::enable_if_t<std::is_constructible_v<
                  U, decltype(std::begin(std::declval<const S&>())),
                  decltype(std::end(std::declval<const S&>()))>>>
    operator U() const {
        return U(std::begin(s_), std::end(s_));
    }

private:
    const S& s_;
};

template <typename S>
ContainerConverter<S> container_cast(const S& c) {
    return ContainerConverter<S>(c);
}

}  // namespace Utilities

#endif
