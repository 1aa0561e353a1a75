#include "lib/dispatcher.h"

#include <memory>

namespace lib {
namespace {

const Json& missing_value() {
  static const Json null_value;
  return null_value;
}

Outcome run_command(const Command& command, CommandContext& context, const Json& args) {
  try {
    Args reader(command.name, args);
    return command.run(context, reader);
  } catch (const ArgError& e) {
    return Outcome::rejection(e.what());
  }
}

void answer(host::Reply& reply, Outcome outcome) {
  if (outcome.ok)
    reply.resolve(std::move(outcome.value));
  else
    reply.reject(std::move(outcome.error));
}

}  // namespace

std::string type_mismatch(const Json& value, const std::string& expected) {
  std::string shown = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (shown.size() > 40) shown = shown.substr(0, 37) + "...";
  return "invalid type: " + std::string(value.type_name()) + " " + shown + ", expected " + expected;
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
  const Command* command = nullptr;
  for (const auto& c : table)
    if (c.name == call.command) command = &c;
  if (!command) {
    reply.reject("Command " + call.command + " not found");
    return;
  }
  if (command->thread == Thread::Main) {
    CommandContext context{app, states};
    answer(reply, run_command(*command, context, call.args));
    return;
  }
  // The worker owns copies: the call outlives this frame.
  auto shared_reply = std::make_shared<host::Reply>(std::move(reply));
  app.spawn([command, &app, states, args = std::move(call.args), shared_reply]() mutable {
    CommandContext context{app, states};
    answer(*shared_reply, run_command(*command, context, args));
  });
}

}  // namespace lib
