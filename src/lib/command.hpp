// The command surface: what a command handler sees and how commands are
// registered. The dispatcher (lib/dispatcher.hpp) owns the table and decides
// where each handler runs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/arg_decoder.hpp"
#include "support/events.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace kolvex {

class Database;
class HttpClient;
class AudioPlayer;

// Names with this prefix ("plugin:opener|open_url") are the desktop's
// plug-in commands, served by a table of their own; their rejections name
// them by the part after '|' ("open_url").
inline constexpr std::string_view kPluginPrefix = "plugin:";

// Shared state handed to commands by type. Each member is null until start-up
// creates it; set before the first call and never replaced afterwards.
struct SharedState {
  std::shared_ptr<Database> db;
  std::shared_ptr<HttpClient> http;
  std::shared_ptr<AudioPlayer> player;
};

// How a command runs: Sync on the thread that delivers the call (the main
// thread in the shell), Async as a task on the worker pool.
enum class Mode { Sync, Async };

// The argument object of one call, read key by key in parameter order.
// The first failing key produces the invalid-arguments rejection that names
// the key and the command.
class Args {
 public:
  Args(std::string command, Json object) : command_(std::move(command)), object_(std::move(object)) {}

  template <class T>
  Result<T> required(std::string_view key) const {
    const Json* v = find(key);
    if (!v) return reject(key, "missing required key " + std::string(key));
    auto decoded = ArgDecoder<T>::decode(*v);
    if (!decoded.ok()) return reject(key, decoded.error());
    return decoded;
  }

  // Absent or null means not given.
  template <class T>
  Result<std::optional<T>> optional(std::string_view key) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::optional<T>{};
    auto decoded = ArgDecoder<T>::decode(*v);
    if (!decoded.ok()) return reject(key, decoded.error());
    return std::optional<T>(std::move(decoded).value());
  }

  const std::string& command() const { return command_; }
  const Json& object() const { return object_; }

 private:
  const Json* find(std::string_view key) const {
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }
  Error reject(std::string_view key, const std::string& why) const {
    return fail("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + why);
  }

  std::string command_;
  Json object_;
};

// One call as a handler sees it. Cheap to copy: async handlers may keep it.
struct Invocation {
  Args args;
  std::shared_ptr<const SharedState> state;
  std::shared_ptr<EventSink> app;

  const std::string& command() const { return args.command(); }

  // The injected state, or the missing-state rejection.
  Result<std::shared_ptr<Database>> db() const;
  Result<std::shared_ptr<HttpClient>> http() const;
  Result<std::shared_ptr<AudioPlayer>> player() const;
};

// Sends the one reply of a call: the value, or the error text with which the
// call is rejected. Called exactly once, from any thread.
using Responder = std::function<void(Result<Reply>)>;

// A handler that computes its reply before returning.
using Handler = std::function<Result<Reply>(const Invocation&)>;
// A handler that finishes later (for instance on the HTTP loop) and must call
// `reply` exactly once. Only for Async commands.
using DeferredHandler = std::function<void(Invocation, Responder reply)>;

struct Command {
  std::string name;
  Mode mode = Mode::Async;
  Handler handler;            // exactly one of handler / deferred is set
  DeferredHandler deferred;
};

// Name -> command, exact byte-wise matching.
class CommandTable {
 public:
  void add(Command command);
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::vector<Command> commands_;
};

// The table with every command of the program.
CommandTable build_command_table();

// --- declaring a command -------------------------------------------------------
//
// A command is its name, its kind and a handler: any function or non-generic
// lambda. The binder fills the handler's parameters in order, and the first
// one that cannot be filled answers the call with its rejection:
//   Database&, HttpClient&, AudioPlayer& (or their std::shared_ptr): the shared
//     state, or "state not managed for field ...";
//   std::shared_ptr<EventSink>: the call's event sink (may be null);
//   Responder: the reply (deferred commands only, last parameter);
//   anything else: the next key of `keys`, decoded with ArgDecoder.
//     std::optional<T> accepts an absent or null key; std::string_view and
//     const references bind to the decoded value for the time of the call.
// A sync or async handler returns Result<T>, Result<void> (answered null) or a
// plain T; a T with a to_json() member is answered with its JSON form.
//
//   table.add(async_command("db_get", {"table", "key", "userId"}, db_get));

namespace binder {

template <class T>
struct Signature : Signature<decltype(&T::operator())> {};
template <class R, class... P>
struct Signature<R (*)(P...)> {
  using Return = R;
  using Params = std::tuple<P...>;
};
template <class C, class R, class... P>
struct Signature<R (C::*)(P...) const> : Signature<R (*)(P...)> {};
template <class C, class R, class... P>
struct Signature<R (C::*)(P...)> : Signature<R (*)(P...)> {};

// The injected state, by type.
template <class T>
struct State {
  static constexpr bool value = false;
};
template <>
struct State<Database> {
  static constexpr bool value = true;
  static Result<std::shared_ptr<Database>> get(const Invocation& call) { return call.db(); }
};
template <>
struct State<HttpClient> {
  static constexpr bool value = true;
  static Result<std::shared_ptr<HttpClient>> get(const Invocation& call) { return call.http(); }
};
template <>
struct State<AudioPlayer> {
  static constexpr bool value = true;
  static Result<std::shared_ptr<AudioPlayer>> get(const Invocation& call) { return call.player(); }
};

// The state type a parameter asks for (T& or std::shared_ptr<T>), or void.
template <class D>
struct StateParam {
  using type = void;
};
template <class D>
  requires State<D>::value
struct StateParam<D> {
  using type = D;
};
template <class E>
  requires State<E>::value
struct StateParam<std::shared_ptr<E>> {
  using type = E;
};

template <class T>
struct Optional {
  static constexpr bool value = false;
};
template <class T>
struct Optional<std::optional<T>> {
  static constexpr bool value = true;
  using Inner = T;
};

// How one parameter is filled, and what holds its value meanwhile (Slot).
template <class P>
struct Param {
  using D = std::remove_cvref_t<P>;
  static constexpr bool is_events = std::is_same_v<D, std::shared_ptr<EventSink>>;
  static constexpr bool is_responder = std::is_same_v<D, Responder>;
  using StateType = typename StateParam<D>::type;
  static constexpr bool is_state = !std::is_void_v<StateType>;
  static constexpr bool is_state_ref = is_state && std::is_same_v<D, StateType>;
  static constexpr bool is_argument = !is_events && !is_responder && !is_state;

  using Slot = std::conditional_t<is_state, std::shared_ptr<std::conditional_t<is_state, StateType, int>>,
                                  std::conditional_t<std::is_same_v<D, std::string_view>, std::string, D>>;

  static Result<Slot> fill(const Invocation& call, std::string_view key, const Responder* reply) {
    if constexpr (is_events) {
      return call.app;
    } else if constexpr (is_responder) {
      return *reply;
    } else if constexpr (is_state) {
      return State<StateType>::get(call);
    } else if constexpr (Optional<Slot>::value) {
      return call.args.template optional<typename Optional<Slot>::Inner>(key);
    } else {
      return call.args.template required<Slot>(key);
    }
  }

  static decltype(auto) pass(Slot& slot) {
    if constexpr (is_state_ref) {
      return static_cast<D&>(*slot);
    } else if constexpr (std::is_same_v<D, std::string_view>) {
      return std::string_view(slot);
    } else if constexpr (std::is_lvalue_reference_v<P>) {
      return static_cast<P>(slot);
    } else {
      return std::move(slot);
    }
  }
};

template <class Params>
struct Binder;
template <class... P>
struct Binder<std::tuple<P...>> {
  static constexpr std::size_t kArguments = (std::size_t{0} + ... + (Param<P>::is_argument ? 1 : 0));
  static constexpr bool kTakesResponder = (false || ... || Param<P>::is_responder);

  // The index in `keys` of each parameter (meaningful for arguments only).
  static constexpr std::array<std::size_t, sizeof...(P)> kKeyIndex = [] {
    std::array<std::size_t, sizeof...(P)> out{};
    constexpr bool is_arg[] = {Param<P>::is_argument..., false};
    std::size_t next = 0;
    for (std::size_t i = 0; i < sizeof...(P); ++i) out[i] = is_arg[i] ? next++ : 0;
    return out;
  }();

  using Slots = std::tuple<std::optional<typename Param<P>::Slot>...>;

  // Fills every slot in parameter order; the first failure is the answer.
  template <std::size_t N>
  static Result<void> fill(Slots& slots, const Invocation& call, const std::array<std::string_view, N>& keys,
                           const Responder* reply) {
    return fill_each(slots, call, keys, reply, std::index_sequence_for<P...>{});
  }

  template <class F>
  static decltype(auto) apply(F& handler, Slots& slots) {
    return apply_each(handler, slots, std::index_sequence_for<P...>{});
  }

 private:
  template <std::size_t N, std::size_t... I>
  static Result<void> fill_each(Slots& slots, const Invocation& call, const std::array<std::string_view, N>& keys,
                                const Responder* reply, std::index_sequence<I...>) {
    std::optional<Error> error;
    [[maybe_unused]] auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
      using Pj = std::tuple_element_t<J, std::tuple<P...>>;
      std::string_view key;
      if constexpr (Param<Pj>::is_argument) key = keys[kKeyIndex[J]];
      auto filled = Param<Pj>::fill(call, key, reply);
      if (!filled.ok()) {
        error = std::move(filled).take_error();
        return false;
      }
      std::get<J>(slots).emplace(std::move(filled).value());
      return true;
    };
    static_cast<void>((one(std::integral_constant<std::size_t, I>{}) && ...));
    if (error) return std::move(*error);
    return {};
  }

  template <class F, std::size_t... I>
  static decltype(auto) apply_each(F& handler, Slots& slots, std::index_sequence<I...>) {
    return handler(Param<P>::pass(*std::get<I>(slots))...);
  }
};

template <class T>
Reply reply_value(T&& value) {
  if constexpr (requires { value.to_json(); }) {
    return Reply(value.to_json());
  } else {
    return Reply(std::forward<T>(value));
  }
}

// A handler's return value as the call's reply.
template <class R>
Result<Reply> to_reply(R r) {
  if constexpr (std::is_same_v<R, Result<void>>) {
    if (!r.ok()) return std::move(r).take_error();
    return Reply(nullptr);
  } else if constexpr (is_result_v<R>) {
    if (!r.ok()) return std::move(r).take_error();
    return reply_value(std::move(r).value());
  } else {
    return reply_value(std::move(r));
  }
}

template <std::size_t N>
std::array<std::string_view, N> key_array(const char* const (&keys)[N]) {
  std::array<std::string_view, N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = keys[i];
  return out;
}

template <class F, std::size_t N>
Command immediate(std::string name, Mode mode, std::array<std::string_view, N> keys, F handler) {
  using B = Binder<typename Signature<std::decay_t<F>>::Params>;
  static_assert(B::kArguments == N, "one key per argument parameter");
  static_assert(!B::kTakesResponder, "a handler that takes the Responder is a deferred command");
  Command c;
  c.name = std::move(name);
  c.mode = mode;
  c.handler = [keys, handler = std::move(handler)](const Invocation& call) mutable -> Result<Reply> {
    typename B::Slots slots;
    if (auto filled = B::fill(slots, call, keys, nullptr); !filled.ok()) return std::move(filled).take_error();
    return to_reply(B::apply(handler, slots));
  };
  return c;
}

template <class F, std::size_t N>
Command deferred(std::string name, std::array<std::string_view, N> keys, F handler) {
  using B = Binder<typename Signature<std::decay_t<F>>::Params>;
  static_assert(B::kArguments == N, "one key per argument parameter");
  static_assert(B::kTakesResponder, "a deferred handler takes the Responder");
  Command c;
  c.name = std::move(name);
  c.mode = Mode::Async;
  c.deferred = [keys, handler = std::move(handler)](Invocation call, Responder reply) mutable {
    typename B::Slots slots;
    if (auto filled = B::fill(slots, call, keys, &reply); !filled.ok()) return reply(std::move(filled).take_error());
    B::apply(handler, slots);
  };
  return c;
}

}  // namespace binder

// Runs on the thread that delivers the call (the main thread in the shell).
template <class F>
Command sync_command(std::string name, F handler) {
  return binder::immediate(std::move(name), Mode::Sync, std::array<std::string_view, 0>{}, std::move(handler));
}
template <std::size_t N, class F>
Command sync_command(std::string name, const char* const (&keys)[N], F handler) {
  return binder::immediate(std::move(name), Mode::Sync, binder::key_array(keys), std::move(handler));
}

// Runs as a task on the worker pool and replies with its return value.
template <class F>
Command async_command(std::string name, F handler) {
  return binder::immediate(std::move(name), Mode::Async, std::array<std::string_view, 0>{}, std::move(handler));
}
template <std::size_t N, class F>
Command async_command(std::string name, const char* const (&keys)[N], F handler) {
  return binder::immediate(std::move(name), Mode::Async, binder::key_array(keys), std::move(handler));
}

// Starts on the worker pool and replies later, exactly once, through its
// Responder parameter (for instance from the HTTP loop).
template <class F>
Command deferred_command(std::string name, F handler) {
  return binder::deferred(std::move(name), std::array<std::string_view, 0>{}, std::move(handler));
}
template <std::size_t N, class F>
Command deferred_command(std::string name, const char* const (&keys)[N], F handler) {
  return binder::deferred(std::move(name), binder::key_array(keys), std::move(handler));
}

}  // namespace kolvex
