#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>

namespace kelmora_terminal {

// Walks the positions 0 to size() of a container that is read by index (`owner[i]`),
// for containers that build their elements on demand or hold them elsewhere. An owner
// whose elements are values (made when read) gives an input iterator, one that hands out
// references a forward iterator.
template <typename Owner>
class IndexIterator {
 public:
  using reference = decltype(std::declval<const Owner&>()[std::size_t{}]);
  using value_type = std::remove_cvref_t<reference>;
  using difference_type = std::ptrdiff_t;
  using iterator_category = std::conditional_t<std::is_reference_v<reference>,
                                               std::forward_iterator_tag, std::input_iterator_tag>;
  using pointer = std::conditional_t<std::is_reference_v<reference>, const value_type*, void>;

  IndexIterator() = default;
  IndexIterator(const Owner* owner, std::size_t i) : owner_(owner), i_(i) {}
  reference operator*() const { return (*owner_)[i_]; }
  pointer operator->() const requires std::is_reference_v<reference> {
    return std::addressof((*owner_)[i_]);
  }
  IndexIterator& operator++() {
    ++i_;
    return *this;
  }
  IndexIterator operator++(int) {
    IndexIterator old = *this;
    ++i_;
    return old;
  }
  friend bool operator==(const IndexIterator& a, const IndexIterator& b) { return a.i_ == b.i_; }

 private:
  const Owner* owner_ = nullptr;
  std::size_t i_ = 0;
};

}  // namespace kelmora_terminal
