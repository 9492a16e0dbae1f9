// The command surface: what a command handler sees and how commands are
// registered. The dispatcher (lib/dispatcher.hpp) owns the table and decides
// where each handler runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"

namespace kolvex {

class Database;
class HttpClient;
class AudioPlayer;

// Replies and event payloads keep the key order in which they were built:
// records of a fixed type (OrderedJson) reach the page in their own order, and
// a generic Json converts implicitly (its keys stay byte-ordered).
using Reply = OrderedJson;

// Delivers events to every listener of the page. Implementations are
// thread-safe; emit() may be called from any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual Result<void> emit(std::string_view event, const Reply& payload) = 0;
};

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

// Decoding of one argument value. Specialise for structured arguments
// (FeedSource, AudioTrack); the error text is the decoder's own and is wrapped
// by Args into the invalid-arguments rejection.
template <class T>
struct ArgDecoder;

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

// --- decoders of the plain JSON types ---------------------------------------

std::string json_type_name(const Json& v);

template <>
struct ArgDecoder<std::string> {
  static Result<std::string> decode(const Json& v) {
    if (!v.is_string()) return fail("invalid type: " + json_type_name(v) + ", expected a string");
    return v.get<std::string>();
  }
};

template <>
struct ArgDecoder<bool> {
  static Result<bool> decode(const Json& v) {
    if (!v.is_boolean()) return fail("invalid type: " + json_type_name(v) + ", expected a boolean");
    return v.get<bool>();
  }
};

// Non-negative integer (a count, an offset).
template <>
struct ArgDecoder<std::uint64_t> {
  static Result<std::uint64_t> decode(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return fail("invalid type: " + json_type_name(v) + ", expected a non-negative integer");
  }
};

template <>
struct ArgDecoder<double> {
  static Result<double> decode(const Json& v) {
    if (!v.is_number()) return fail("invalid type: " + json_type_name(v) + ", expected a number");
    return v.get<double>();
  }
};

template <>
struct ArgDecoder<std::vector<std::string>> {
  static Result<std::vector<std::string>> decode(const Json& v) {
    if (!v.is_array()) return fail("invalid type: " + json_type_name(v) + ", expected a sequence");
    std::vector<std::string> out;
    for (const auto& e : v) {
      if (!e.is_string()) return fail("invalid type: " + json_type_name(e) + ", expected a string");
      out.push_back(e.get<std::string>());
    }
    return out;
  }
};

// Any JSON value, unchanged.
template <>
struct ArgDecoder<Json> {
  static Result<Json> decode(const Json& v) { return v; }
};

}  // namespace kolvex
