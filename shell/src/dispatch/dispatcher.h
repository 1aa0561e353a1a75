#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "dispatch/shared_states.h"
#include "host/host.h"

namespace dispatch {

using Json = nlohmann::ordered_json;

// A command's argument record could not be read; what() is the host's argument error text.
class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The JSON reader's description of a value of the wrong type.
std::string type_mismatch(const Json& value, const std::string& expected);

// Reads one command's arguments from its record. Read them in the command table's
// order before doing any work: the first missing or mistyped key rejects the call.
class Args {
 public:
  Args(std::string command, const Json& record);

  double number(const std::string& key) const;
  bool boolean(const std::string& key) const;
  std::string text(const std::string& key) const;
  // The raw value of a key that must be present, for readers of composite arguments.
  const Json& value(const std::string& key) const;
  [[noreturn]] void fail(const std::string& key, const std::string& reason) const;

 private:
  std::string command_;
  const Json& record_;
};

// What a command answers: a JSON value, or a rejection with its text.
struct Outcome {
  bool ok = true;
  Json value;
  std::string error;

  static Outcome success(Json value = nullptr) { return {true, std::move(value), {}}; }
  static Outcome rejection(std::string error) { return {false, nullptr, std::move(error)}; }
};

enum class Thread { Main, Worker };

struct CommandContext {
  host::App& app;
  SharedStates& states;
};

// One entry of a command table; Context is what the command is handed besides its arguments.
template <class Context>
struct BasicCommand {
  std::string name;
  Thread thread;
  std::function<Outcome(Context&, const Args&)> run;
};

using Command = BasicCommand<CommandContext>;
using CommandFn = std::function<Outcome(CommandContext&, const Args&)>;
using CommandTable = std::vector<Command>;

// The command with exactly this name (byte for byte, case-sensitive), or nullptr.
template <class Context>
const BasicCommand<Context>* find_command(const std::vector<BasicCommand<Context>>& table, const std::string& name) {
  for (const auto& command : table)
    if (command.name == name) return &command;
  return nullptr;
}

// Reads the arguments and runs the command here. An argument error, or any failure the
// command lets escape, becomes the rejection, so the call is still answered.
template <class Context>
Outcome run_command(const BasicCommand<Context>& command, Context& context, const Json& args) {
  try {
    Args reader(command.name, args);
    return command.run(context, reader);
  } catch (const std::exception& e) {
    return Outcome::rejection(e.what());
  }
}

// Answers the call exactly once: rejects a name the table lacks, runs a main-thread
// command at once, and hands a worker command with its own copies to spawn.
template <class Context>
void route(const std::vector<BasicCommand<Context>>& table, const std::string& name, Json args, Context context,
           const std::function<void(std::function<void()>)>& spawn, std::function<void(Outcome)> answer) {
  const BasicCommand<Context>* command = find_command(table, name);
  if (!command) {
    answer(Outcome::rejection("Command " + name + " not found"));
    return;
  }
  if (command->thread == Thread::Main) {
    answer(run_command(*command, context, args));
    return;
  }
  spawn([command, context, args = std::move(args), answer = std::move(answer)]() mutable {
    answer(run_command(*command, context, args));
  });
}

// The host's entry: routes one page call over the application's table.
void dispatch(const CommandTable& table, host::App& app, SharedStates& states, host::Invocation call,
              host::Reply reply);

}  // namespace dispatch
