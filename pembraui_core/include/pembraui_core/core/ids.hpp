#pragma once

// Identifiers shared by the whole runtime, and the small type-erasure helpers that
// carry events, outputs and action arguments between typed code and the tables of
// the application context.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include <fmt/core.h>

// Outside every namespace, so the compiler spells T's name in full.
template <typename T>
constexpr std::string_view pembraui_core_type_name_of() {
  std::string_view name = __PRETTY_FUNCTION__;
  const std::string_view marker = "T = ";
  auto start = name.find(marker) + marker.size();
  auto end = name.find_first_of(";]", start);
  return name.substr(start, end - start);
}

namespace pembraui_core::core {

// The full name of T ("pembraui_core::core::Presenter"), or its `kTypeName` member when
// the name it goes by in logs and fatal messages is not its C++ path.
template <typename T>
constexpr std::string_view type_name() {
  if constexpr (requires { std::string_view(T::kTypeName); }) {
    return T::kTypeName;
  } else {
    return pembraui_core_type_name_of<T>();
  }
}

// One model or view. Models and views draw from one process-wide counter that starts
// at 0; an id is never used again.
using EntityId = std::uint64_t;

// The key of a spawned task in the task-callback table (per application context).
using TaskId = std::uint64_t;

// One window: a number space of its own, from a process-wide counter starting at 0.
struct WindowId {
  std::uint64_t value = 0;
  friend auto operator<=>(const WindowId&, const WindowId&) = default;
};

EntityId next_entity_id();
WindowId next_window_id();

// A move-only callable. Unlike UniqueFunction in our standard library it
// accepts references to types that are still incomplete where it is declared, which
// the runtime's callback tables need (they name AppContext inside AppContext).
template <typename Signature>
class UniqueFunction;

template <typename R, typename... Args>
class UniqueFunction<R(Args...)> {
 public:
  UniqueFunction() = default;
  UniqueFunction(std::nullptr_t) {}
  template <typename F>
  requires(!std::is_same_v<std::decay_t<F>, UniqueFunction> &&
           std::is_invocable_r_v<R, std::decay_t<F>&, Args...>) UniqueFunction(F&& f)
      : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}
  UniqueFunction(UniqueFunction&&) noexcept = default;
  UniqueFunction& operator=(UniqueFunction&&) noexcept = default;
  UniqueFunction& operator=(std::nullptr_t) {
    impl_.reset();
    return *this;
  }

  R operator()(Args... args) { return impl_->call(std::forward<Args>(args)...); }
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual R call(Args&&... args) = 0;
  };
  template <typename F>
  struct Impl final : Base {
    template <typename G>
    explicit Impl(G&& g) : f(std::forward<G>(g)) {}
    R call(Args&&... args) override { return std::invoke(f, std::forward<Args>(args)...); }
    F f;
  };
  std::unique_ptr<Base> impl_;
};

// A move-only box for one value of any type, with its type checked on the way out.
class AnyBox {
 public:
  AnyBox() = default;
  template <typename T>
  static AnyBox of(T value) {
    AnyBox box;
    box.holder_ = std::make_unique<Holder<T>>(std::move(value));
    return box;
  }

  bool has_value() const { return holder_ != nullptr; }
  std::type_index type() const { return holder_ ? holder_->type() : typeid(void); }
  template <typename T>
  bool is() const {
    return holder_ && holder_->type() == typeid(T);
  }
  // nullptr when empty or of another type.
  template <typename T>
  T* get() {
    return is<T>() ? &static_cast<Holder<T>*>(holder_.get())->value : nullptr;
  }
  template <typename T>
  const T* get() const {
    return is<T>() ? &static_cast<const Holder<T>*>(holder_.get())->value : nullptr;
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual std::type_index type() const = 0;
  };
  template <typename T>
  struct Holder final : Base {
    explicit Holder(T v) : value(std::move(v)) {}
    std::type_index type() const override { return typeid(T); }
    T value;
  };
  std::unique_ptr<Base> holder_;
};

}  // namespace pembraui_core::core

template <>
struct std::hash<pembraui_core::core::WindowId> {
  std::size_t operator()(const pembraui_core::core::WindowId& id) const noexcept {
    return std::hash<std::uint64_t>{}(id.value);
  }
};

template <>
struct fmt::formatter<pembraui_core::core::WindowId> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const pembraui_core::core::WindowId& id, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "WindowId({})", id.value);
  }
};
