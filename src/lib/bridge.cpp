/*
 * Routes commands, arriving as JSON text or as direct calls, to the core or the plugin dispatcher
 * and sends each outcome as an Envelope. Text must pass the shape check and then the gate; a
 * direct call skips both and has no id. Both meet in dispatch, whose responder owns the id and
 * `send`, so it does not depend on the caller's frame.
 */
#include "lib/bridge.hpp"

#include "support/json_exact.hpp"

namespace kolvex {
namespace {

constexpr const char* kMalformed = "malformed message: expected {\"cmd\": name, \"args\": {...}}";

}  // namespace

std::string Envelope::text() const {
  // Written around the value rather than copying it into a wrapping object:
  // a feed reply can be many megabytes. Same text as the object's compact dump.
  std::string out = "{";
  if (id) out.append("\"id\":").append(dump_compact(*id)).append(",");
  if (result.ok())
    out.append("\"ok\":true,\"value\":").append(dump_compact_exact(result.value()));
  else
    out.append("\"ok\":false,\"error\":").append(dump_compact(Reply(result.error())));
  out += '}';
  return out;
}

void Bridge::handle(std::string_view text, const Gate& gate, Send send) {
  // With exceptions off, unparsable text gives a discarded value, which the object test below
  // turns away.
  Json message = Json::parse(text, nullptr, false);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    return send(Envelope{std::nullopt, true, fail(kMalformed)});
  }
  std::optional<Reply> id;
  // Read before the gate so that a refusal carries the id too.
  if (message.contains("id")) id = Reply::parse(dump_compact(message["id"]));
  std::string name = message["cmd"].get<std::string>();
  if (gate && !gate(message)) {
    return send(Envelope{std::move(id), false, fail("command " + name + " not allowed from this page")});
  }
  Json args = message.contains("args") && !message["args"].is_null() ? message["args"] : Json::object();
  dispatch(std::move(id), name, std::move(args), std::move(send));
}

void Bridge::call(const std::string& name, Json args, Send send) {
  dispatch(std::nullopt, name, std::move(args), std::move(send));
}

void Bridge::dispatch(std::optional<Reply> id, const std::string& name, Json args, Send send) {
  Responder respond = [id = std::move(id), send = std::move(send)](Result<Reply> r) {
    send(Envelope{id, false, std::move(r)});
  };
  // Searching from position 0 only makes this a plain prefix test.
  if (name.rfind(kPluginPrefix, 0) != 0)
    return core_.invoke_handler(name, std::move(args), std::move(respond));
  if (!plugins_.dispatcher) return respond(fail("command " + name + " not found"));
  // Only commands the dispatcher knows are checked for refusal; an unknown name goes straight on
  // to it.
  if (plugins_.dispatcher->has_command(name) && plugins_.refuse) {
    if (auto refused = plugins_.refuse(name)) return respond(fail(*refused));
  }
  plugins_.dispatcher->invoke_handler(name, std::move(args), std::move(respond));
}

}  // namespace kolvex
