// The parsed form of a template, shared by the parser and the executor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/htmltemplate/htmltemplate.h"

namespace base::htmltemplate::detail {

struct Pipeline;

// One argument, or the head of a command, with the field chain after it.
struct Operand {
  enum class Kind { kDot, kVariable, kFunc, kString, kInt, kFloat, kBool, kPipe };
  Kind kind = Kind::kDot;
  std::string name;                // variable ("$", "$x") or function name
  std::vector<std::string> chain;  // .A.B after the term
  std::string text;                // kString
  int64_t i = 0;
  double f = 0;
  bool b = false;
  std::shared_ptr<const Pipeline> pipe;  // kPipe
  // How the operand was written, for error texts: "$.Value", "(index $.L 1).Name".
  std::string source;
};

struct Command {
  std::vector<Operand> args;  // the head first
};

struct Pipeline {
  int line = 0;
  std::vector<std::string> decl;  // variables declared or assigned
  bool assign = false;            // "=" rather than ":="
  std::vector<Command> cmds;      // separated by "|"
};

struct Node {
  enum class Kind { kText, kAction, kIf, kWith, kRange };
  Kind kind = Kind::kText;
  int line = 0;
  std::string text;  // kText
  Pipeline pipe;
  std::vector<Node> body;
  std::vector<Node> otherwise;  // else
};

}  // namespace base::htmltemplate::detail

namespace base::htmltemplate {
struct Template::Tree {
  std::vector<detail::Node> nodes;
};
}  // namespace base::htmltemplate
