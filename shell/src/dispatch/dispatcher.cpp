#include "dispatch/dispatcher.h"

#include <memory>

namespace dispatch {
namespace {

const Json& missing_value() {
  static const Json null_value;
  return null_value;
}

void answer(host::Reply& reply, Outcome outcome) {
  if (outcome.ok)
    reply.resolve(std::move(outcome.value));
  else
    reply.reject(std::move(outcome.error));
}

}  // namespace

std::string type_mismatch(const Json& value, const std::string& expected) {
  const std::string kind = value.type_name();
  if (value.is_null()) return "invalid type: " + kind + ", expected " + expected;
  std::string shown = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (shown.size() > 40) shown = shown.substr(0, 37) + "...";
  return "invalid type: " + kind + " " + shown + ", expected " + expected;
}

Args::Args(std::string command, const Json& record) : command_(std::move(command)), record_(record) {}

void Args::fail(const std::string& key, const std::string& reason) const {
  throw ArgError("invalid args `" + key + "` for command `" + command_ + "`: " + reason);
}

const Json& Args::value(const std::string& key) const {
  if (!record_.is_object() || !record_.contains(key))
    fail(key, "command " + command_ + " missing required key " + key);
  const Json& v = record_.at(key);
  return v.is_discarded() ? missing_value() : v;
}

double Args::number(const std::string& key) const {
  const Json& v = value(key);
  if (!v.is_number()) fail(key, type_mismatch(v, "a number"));
  return v.get<double>();
}

bool Args::boolean(const std::string& key) const {
  const Json& v = value(key);
  if (!v.is_boolean()) fail(key, type_mismatch(v, "a boolean"));
  return v.get<bool>();
}

std::string Args::text(const std::string& key) const {
  const Json& v = value(key);
  if (!v.is_string()) fail(key, type_mismatch(v, "a string"));
  return v.get<std::string>();
}

void dispatch(const CommandTable& table, host::App& app, SharedStates& states, host::Invocation call,
              host::Reply reply) {
  // A worker command answers after this frame is gone.
  auto shared_reply = std::make_shared<host::Reply>(std::move(reply));
  route(
      table, call.command, std::move(call.args), CommandContext{app, states},
      [&app](std::function<void()> task) { app.spawn(std::move(task)); },
      [shared_reply](Outcome outcome) { answer(*shared_reply, std::move(outcome)); });
}

}  // namespace dispatch
