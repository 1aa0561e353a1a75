#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host.h"
#include "lib/states.h"

namespace lib {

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

using CommandFn = std::function<Outcome(CommandContext&, const Args&)>;

struct Command {
  std::string name;
  Thread thread;
  CommandFn run;
};

using CommandTable = std::vector<Command>;

// Every command of the application, gathered from the modules that do their work.
CommandTable command_table();

// Answers the call exactly once: runs the command on the main thread or the worker
// pool, or rejects it ("Command X not found", argument errors).
void dispatch(const CommandTable& table, host::App& app, SharedStates& states, host::Invocation call,
              host::Reply reply);

}  // namespace lib
