// Ownership as types: tracked arrays and objects, secrets, C handles, and work to do at the end of a scope.
#pragma once

#include <array>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "pal/os/palMemory.h"

namespace pal {

// A fixed number of elements from the tracking allocator. It converts to std::span.
template <typename T = uint8_t>
class Buffer {
 public:
  constexpr Buffer() = default;
  Buffer(Buffer&& other) noexcept : data_{std::exchange(other.data_, nullptr)}, size_{std::exchange(other.size_, 0)} {}
  Buffer& operator=(Buffer&& other) noexcept {
    Buffer taken{std::move(other)};
    std::swap(data_, taken.data_);
    std::swap(size_, taken.size_);
    return *this;
  }
  ~Buffer() { reset(); }

  // Takes over elements that came from the tracking allocator.
  static Buffer adopt(T* data, uint32_t size) {
    Buffer buffer;
    buffer.data_ = data;
    buffer.size_ = size;
    return buffer;
  }

  // Replaces the contents with zeroed elements. Returns OK, or OUT_OF_MEMORY with the old contents kept.
  [[nodiscard]] qebResult_t allocate(uint64_t count, Site site = Site::here()) {
    void* block = count <= UINT32_MAX ? pal::allocate(count * sizeof(T), site) : nullptr;
    if (block == nullptr) return QEB_RESULT_SYS_OUT_OF_MEMORY;
    *this = adopt(static_cast<T*>(block), static_cast<uint32_t>(count));
    if constexpr (!std::is_trivial_v<T>) {
      for (T& element : *this) new (&element) T{};
    }
    return QEB_RESULT_OK;
  }

  // Replaces the contents with a copy of `source`, which may lie inside them. Fails like allocate().
  [[nodiscard]] qebResult_t assign(std::span<const T> source, Site site = Site::here()) {
    static_assert(std::is_trivially_copyable_v<T>);
    Buffer copy;
    if (const qebResult_t result = copy.allocate(source.size(), site); result != QEB_RESULT_OK) return result;
    if (!source.empty()) __builtin_memcpy(copy.data_, source.data(), source.size_bytes());
    *this = std::move(copy);
    return QEB_RESULT_OK;
  }

  // Drops the elements from `count` on, for a buffer that was filled less than expected.
  void shrink(size_t count) {
    static_assert(std::is_trivially_destructible_v<T>);
    if (count < size_) size_ = static_cast<uint32_t>(count);
  }

  void reset() {
    if (data_ == nullptr) return;
    for (T& element : *this) element.~T();
    deallocate(release());
  }

  // Hands the elements to a caller who will give them to deallocate().
  [[nodiscard]] T* release() {
    size_ = 0;
    return std::exchange(data_, nullptr);
  }

  // The same, together with their number.
  [[nodiscard]] qebBlobData_s releaseBlob() { return {size_, release()}; }

  explicit operator bool() const { return data_ != nullptr; }
  uint32_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() const { return data_; }
  T* begin() const { return data_; }
  T* end() const { return data_ + size_; }
  T& operator[](size_t index) const { return data_[index]; }
  std::span<T> span() const { return {data_, size_}; }
  qebBlobData_s blob() const { return {size_, data_}; }

 private:
  T* data_ = nullptr;
  uint32_t size_ = 0;
};

// Key material of a size known at run time. The tracking allocator overwrites every block that it frees, so this
// only says what the bytes are.
using SecretBuffer = Buffer<uint8_t>;

// Key material on the stack or inside a record: starts as zeros and ends as zeros.
template <size_t Size>
struct Secret : std::array<uint8_t, Size> {
  constexpr Secret() : std::array<uint8_t, Size>{} {}
  Secret(const Secret&) = default;
  Secret& operator=(const Secret&) = default;
  ~Secret() { wipe(this->data(), Size); }
};

// The sole owner of a pointer, which Closer{}(pointer) releases. Use it through Handle and Owned.
template <typename Pointer, typename Closer>
class Unique {
 public:
  constexpr Unique() = default;
  constexpr Unique(std::nullptr_t) {}
  explicit Unique(Pointer pointer) : pointer_{pointer} {}
  Unique(Unique&& other) noexcept : pointer_{other.release()} {}
  Unique& operator=(Unique&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Unique() { reset(); }

  void reset(Pointer pointer = nullptr) {
    if (Pointer old = std::exchange(pointer_, pointer)) Closer{}(old);
  }
  [[nodiscard]] Pointer release() { return std::exchange(pointer_, nullptr); }

  // For a function that delivers the pointer through an output parameter.
  Pointer* out() {
    reset();
    return &pointer_;
  }

  explicit operator bool() const { return pointer_ != nullptr; }
  Pointer get() const { return pointer_; }
  Pointer operator->() const { return pointer_; }
  decltype(auto) operator*() const { return *pointer_; }

 private:
  Pointer pointer_ = nullptr;
};

template <auto Close>
struct CloseWith {
  void operator()(auto pointer) const { static_cast<void>(Close(pointer)); }
};

// Owns a C handle: using Event = Handle<palEvent_t*, palEventFree>;
template <typename Pointer, auto Close>
using Handle = Unique<Pointer, CloseWith<Close>>;

struct Destroy {
  template <typename T>
  void operator()(T* object) const {
    object->~T();
    deallocate(object);
  }
};

// Owns one object from make().
template <typename T>
using Owned = Unique<T*, Destroy>;

// A value-initialized object from the tracking allocator; empty if there is no memory.
template <typename T>
[[nodiscard]] Owned<T> make(Site site = Site::here()) {
  void* block = allocate(sizeof(T), site);
  return Owned<T>{block != nullptr ? new (block) T{} : nullptr};
}

// Ends an object from make() that had been released to a caller. Accepts null.
template <typename T>
void destroy(T* object) {
  if (object != nullptr) Destroy{}(object);
}

// Runs an action when the scope ends, unless it was dismissed: the undo of a step that is not a resource.
template <typename Action>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(Action action) : action_{std::move(action)} {}
  ~ScopeExit() {
    if (armed_) action_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

  void dismiss() { armed_ = false; }

 private:
  Action action_;
  bool armed_ = true;
};

}  // namespace pal
