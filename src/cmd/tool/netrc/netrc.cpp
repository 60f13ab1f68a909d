#include "cmd/tool/netrc/netrc.h"

#include "base/format.h"
#include "base/os.h"

namespace cmd::tool::netrc {

namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

class lexer {
 public:
  explicit lexer(std::string_view s) : s_(s) {}

  // The next word; empty at the end.
  std::string_view next() {
    while (i_ < s_.size() && space(s_[i_])) i_++;
    size_t start = i_;
    while (i_ < s_.size() && !space(s_[i_])) i_++;
    return s_.substr(start, i_ - start);
  }

  // Skips a macro's body: the rest of its line, then up to and including
  // the first empty line (or the end).
  void skipMacro() {
    size_t end = s_.find('\n', i_);
    if (end == std::string_view::npos) {
      i_ = s_.size();
      return;
    }
    size_t blank = s_.find("\n\n", end);
    i_ = blank == std::string_view::npos ? s_.size() : blank + 2;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

const Machine* Netrc::FindMachine(std::string_view host) const {
  const Machine* fallback = nullptr;
  for (const Machine& m : Machines) {
    if (m.Name == host) return &m;
    if (m.IsDefault) fallback = &m;
  }
  return fallback;
}

base::Result<Netrc> Parse(std::string_view text) {
  Netrc out;
  lexer lex(text);
  Machine* current = nullptr;
  auto value = [&](std::string_view key) -> base::Result<std::string> {
    std::string_view v = lex.next();
    if (v.empty()) return std::unexpected(base::Errorf("%s without a value", key));
    return std::string(v);
  };
  for (std::string_view word = lex.next(); !word.empty(); word = lex.next()) {
    if (word == "machine") {
      Machine m;
      m.Name = QK_TRY(value(word));
      out.Machines.push_back(std::move(m));
      current = &out.Machines.back();
    } else if (word == "default") {
      Machine m;
      m.IsDefault = true;
      out.Machines.push_back(std::move(m));
      current = &out.Machines.back();
    } else if (word == "macdef") {
      (void)QK_TRY(value(word));
      lex.skipMacro();
    } else if (word == "login" || word == "password" || word == "account") {
      if (current == nullptr) return std::unexpected(base::Errorf("%s outside a machine entry", word));
      std::string v = QK_TRY(value(word));
      (word == "login" ? current->Login : word == "password" ? current->Password : current->Account) = std::move(v);
    } else {
      return std::unexpected(base::Errorf("unknown token %q", word));
    }
  }
  return out;
}

base::Result<Netrc> ParseFile(const std::string& path) {
  std::string text = QK_TRY(base::ReadFile(path));
  return Parse(text);
}

}  // namespace cmd::tool::netrc
