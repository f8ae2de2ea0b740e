// The table of every function that a client can call, and the wrong arguments that each slot of one is given in turn.
//
// A slot's kind follows from its type, so that a row names only what its type cannot say: a length that has a bound,
// a pointer that may be null, an id. The library is reached only through dlsym, as an app reaches it.
#pragma once

#include <jox/IQuillmar.h>
#include <jox/joxAuth.h>
#include <jox/joxCapture.h>
#include <jox/joxDevice.h>
#include <jox/joxEngineering.h>
#include <jox/joxEx.h>
#include <jox/joxSecurity.h>
#include <jox/joxStorage.h>
#include <jox/joxTest.h>
#include <jox/qebEvent.h>
#include <jox/qebImage.h>
#include <jox/qebMatcher.h>
#include <jox/qebTemplate.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace guard {

enum class Kind : uint8_t {
  kWord,      // a number that is not a length: never made wrong
  kOpaque,    // passed on to a callback, or not read
  kCallback,  // a function of the client's, always a harmless one
  kOptional,  // a pointer that may be null
  kPointer,   // a record or buffer that must be there
  kBlobIn,    // bytes that must be there
  kBlobOut,   // room that must be there
  kUserId,    // a user id: bytes that must be there, of a bounded length
  kText,      // a C string that must be there
  kRecord,    // a reference of C++, which cannot be null
  kUtility,   // these two are objects of the service's with a virtual table, and must be real ones
  kEnrollment,
  kDevice,  // the handles, each checked against the live ones of its kind
  kContext,
  kImage,  // an image to read: a record of the caller's with the magic is one
  kImageToFree,
  kEvent,
  kTemplate,
  kMatcher,
  kResults,
  kReference,  // a reference of the service interface
  kThis,       // the reference that a method is called on: only one given back can be told from a live one
  kBuffer,     // something handed out, to be given back
};

// Which objects a row needs alive: they are made once for all rows of a phase.
enum class Phase : uint8_t { kObjects, kCore, kExtended, kService };

using Words = std::array<uintptr_t, 12>;

struct Answer {
  bool refused;
  uint64_t value;
};

// The handles, each named by the type that it points to.
template <typename Pointee>
constexpr Kind handleKind() {
  if constexpr (std::is_same_v<Pointee, joxDevice_t>) return Kind::kDevice;
  if constexpr (std::is_same_v<Pointee, joxExContext_t>) return Kind::kContext;
  if constexpr (std::is_same_v<Pointee, qebImage_t>) return Kind::kImage;
  if constexpr (std::is_same_v<Pointee, qebEvent_s>) return Kind::kEvent;
  if constexpr (std::is_same_v<Pointee, qebTemplate_t>) return Kind::kTemplate;
  if constexpr (std::is_same_v<Pointee, mssMatcher>) return Kind::kMatcher;
  if constexpr (std::is_same_v<Pointee, qebMatchResults_t>) return Kind::kResults;
  if constexpr (std::is_same_v<Pointee, qeb::IQuillmar>) return Kind::kReference;
  if constexpr (std::is_same_v<Pointee, qeb::qebUtility_t>) return Kind::kUtility;
  return Kind::kPointer;
}

template <typename T>
constexpr Kind kindOf() {
  using Pointee = std::remove_cv_t<std::remove_pointer_t<T>>;
  if constexpr (std::is_same_v<std::remove_cvref_t<T>, qeb::qebEnrollUser_t>) {
    return Kind::kEnrollment;
  } else if constexpr (std::is_reference_v<T>) {
    return Kind::kRecord;
  } else if constexpr (!std::is_pointer_v<T>) {
    return Kind::kWord;
  } else if constexpr (std::is_function_v<Pointee>) {
    return Kind::kCallback;
  } else if constexpr (std::is_same_v<T, const qebBlobData_s*>) {
    return Kind::kBlobIn;
  } else if constexpr (std::is_same_v<T, qebBlobData_s*>) {
    return Kind::kBlobOut;
  } else if constexpr (std::is_same_v<T, const char*>) {
    return Kind::kText;
  } else if constexpr (std::is_void_v<Pointee>) {
    return Kind::kOpaque;
  } else {
    return handleKind<Pointee>();
  }
}

template <typename T>
T as(uintptr_t word) {
  if constexpr (std::is_reference_v<T>) {
    return *reinterpret_cast<std::remove_reference_t<T>*>(word);
  } else if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(word);
  } else {
    return static_cast<T>(word);
  }
}

// A result code refuses by being one; a function that gives a field refuses with 0 or null.
template <typename R>
Answer answerOf(R result) {
  if constexpr (std::is_same_v<R, qebResult_t>)
    return {result != QEB_RESULT_OK, result};
  else if constexpr (std::is_pointer_v<R>)
    return {result == nullptr, reinterpret_cast<uintptr_t>(result)};
  else
    return {result == 0, static_cast<uint64_t>(result)};
}

// A harmless function of any type, for the callbacks.
template <typename F>
struct Noop;

template <typename R, typename... A>
struct Noop<R(A...)> {
  static R run(A...) {
    if constexpr (!std::is_void_v<R>) return R{};
  }
};

template <typename T>
uintptr_t defaultWord() {
  if constexpr (std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>) {
    return reinterpret_cast<uintptr_t>(&Noop<std::remove_pointer_t<T>>::run);
  } else {
    return 0;
  }
}

template <typename F>
struct Signature;

template <typename R, typename... A>
struct Signature<R (*)(A...)> {
  static std::vector<Kind> kinds() { return {kindOf<A>()...}; }
  static std::vector<uintptr_t> defaults() { return {defaultWord<A>()...}; }
  static Answer call(void* function, const Words& words) {
    return [&]<size_t... I>(std::index_sequence<I...>) {
      return answerOf(reinterpret_cast<R (*)(A...)>(function)(as<A>(words[I])...));
    }
    (std::index_sequence_for<A...>{});
  }
};

// A function that takes more after its named arguments is called with none.
template <typename R, typename... A>
struct Signature<R (*)(A..., ...)> {
  static std::vector<Kind> kinds() { return {kindOf<A>()...}; }
  static std::vector<uintptr_t> defaults() { return {defaultWord<A>()...}; }
  static Answer call(void* function, const Words& words) {
    return [&]<size_t... I>(std::index_sequence<I...>) {
      return answerOf(reinterpret_cast<R (*)(A..., ...)>(function)(as<A>(words[I])...));
    }
    (std::index_sequence_for<A...>{});
  }
};

template <auto Method>
struct MethodSignature;

template <typename R, typename C, typename... A, R (C::*Method)(A...)>
struct MethodSignature<Method> {
  static std::vector<Kind> kinds() { return {Kind::kThis, kindOf<A>()...}; }
  static std::vector<uintptr_t> defaults() { return {0, defaultWord<A>()...}; }
  static Answer call(void*, const Words& words) {
    C* object = as<qeb::IQuillmar*>(words[0]);
    return [&]<size_t... I>(std::index_sequence<I...>) { return answerOf((object->*Method)(as<A>(words[I + 1])...)); }
    (std::index_sequence_for<A...>{});
  }
};

// What a row says beyond the types: the slot at `index` is of `kind`.
struct Slot {
  size_t index;
  Kind kind;
};

struct Row {
  std::string_view name;
  bool method;
  std::vector<Kind> kinds;
  std::vector<uintptr_t> defaults;
  Answer (*call)(void* function, const Words& words);
  Phase phase;

  // Refines what the types say.
  Row& with(std::initializer_list<Slot> slots) {
    for (const Slot& slot : slots) kinds.at(slot.index) = slot.kind;
    return *this;
  }
  Row& in(Phase needed) {
    phase = needed;
    return *this;
  }
  // The handle at `index` may be null: that asks for nothing, and is no mistake.
  Row& nullable(size_t index) {
    nullables.push_back(index);
    return *this;
  }
  // The right value of a number, where 0 would make another argument one that is not read.
  Row& word(size_t index, uintptr_t value) {
    defaults.at(index) = value;
    return *this;
  }
  // A slot whose wrong values are not tried, and why.
  Row& skip(size_t index, const char* reason) {
    skips.push_back({index, reason});
    return *this;
  }
  std::vector<size_t> nullables;
  std::vector<std::pair<size_t, const char*>> skips;
};

// The phase follows from the handles that a row takes.
inline Phase phaseOf(const std::vector<Kind>& kinds) {
  for (const Kind kind : kinds) {
    if (kind == Kind::kDevice) return Phase::kCore;
    if (kind == Kind::kContext) return Phase::kExtended;
    if (kind == Kind::kReference || kind == Kind::kThis) return Phase::kService;
  }
  return Phase::kObjects;
}

template <typename F>
Row function(std::string_view name) {
  using S = Signature<F>;
  return Row{name, false, S::kinds(), S::defaults(), &S::call, phaseOf(S::kinds()), {}};
}

template <auto Method>
Row method(std::string_view name) {
  using S = MethodSignature<Method>;
  return Row{name, true, S::kinds(), S::defaults(), &S::call, Phase::kService, {}};
}

// Every function and method that the headers declare.
const std::vector<Row>& table();

// The methods that a client implements and the library calls: they take nothing from the client.
const std::vector<std::string_view>& clientMethods();

// The names that the headers declare: their exported functions and the methods of the service interface.
std::vector<std::string> declaredNames(const std::string& folder);

}  // namespace guard

#define GUARD_ROW(name) ::guard::function<decltype(&name)>(#name)
#define GUARD_METHOD(name) ::guard::method<&qeb::IQuillmar::name>(#name)
