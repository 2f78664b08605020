#pragma once

namespace kelmora_common {

// One callable made of several lambdas, for std::visit over a variant.
template <typename... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <typename... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace kelmora_common
