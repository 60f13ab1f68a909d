// What a decode of outside input may build. A few bytes of text make a
// value many times their size (an empty object in a list of records, a key
// in a map, a binary property list's text that many values name), so every
// decoder counts what it builds, as it builds it, against a budget that
// its caller opts out of by name only:
//
//   kDefaultBudget  the budget in scope on this thread (ScopedBudget), which
//                   every decode in its scope spends together; outside one,
//                   kBudgetPerByte bytes per byte of text and kBudgetFloor
//                   more;
//   a count above 0 that many bytes;
//   kNoBudget       no bound, for text this process made itself or its own
//                   files hold.
//
// One budget serves a whole request (every decode of its body, nested
// decodes and every file of an upload together), or one document read
// outside a request. It is sized by the room of whoever sent what is read,
// not by the size of the text: a principal without a certificate gets
// kAnonymousRoom, a local user (or a certificate's user) kUserRoom, an
// administrator kAdministratorRoom, and no budget passes kBudgetCap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace base {

inline constexpr int64_t kDefaultBudget = 0;
inline constexpr int64_t kNoBudget = -1;
inline constexpr int64_t kBudgetPerByte = 16;
inline constexpr int64_t kBudgetFloor = int64_t{4} << 20;

// The rooms of the principals (README.md, "Limits"). Every legal document
// up to the routes' record bound (100,000 records) decodes within a user's
// room: the daemon's own exports, and what common writers make of the same
// events.
inline constexpr int64_t kAnonymousRoom = int64_t{16} << 20;
inline constexpr int64_t kUserRoom = int64_t{192} << 20;
inline constexpr int64_t kAdministratorRoom = int64_t{256} << 20;
inline constexpr int64_t kBudgetCap = kAdministratorRoom;

// The bytes a decode of size bytes of text may build when its caller asked
// for requested and no budget is in scope; below 0: no bound.
constexpr int64_t BytesBudget(int64_t requested, size_t size) {
  if (requested == kDefaultBudget) return kBudgetPerByte * static_cast<int64_t>(size) + kBudgetFloor;
  return requested > 0 ? requested : kNoBudget;
}

// While it lives, every decode on this thread that takes the default
// budget spends this one's bytes (at most kBudgetCap), one after the other:
// what they built together is what counts, since a request holds all of it
// at once. A scope within another takes the outer's place until it ends.
// When it ends after building much, what was freed goes back to the system
// (base::heap::ReturnMemory).
class ScopedBudget {
 public:
  explicit ScopedBudget(int64_t bytes);
  ~ScopedBudget();
  ScopedBudget(const ScopedBudget&) = delete;
  ScopedBudget& operator=(const ScopedBudget&) = delete;

  // What is left (below 0 once a decode was refused) and what was spent.
  int64_t Left() const { return left_; }
  int64_t Spent() const { return size_ - left_; }

 private:
  int64_t size_;
  int64_t left_;
  int64_t* outer_;
};

// The bytes left of the budget in scope on this thread, which a decode
// spends by lowering it (a refusal once below 0); nullptr outside a scope.
int64_t* RunningBudget();

// The bytes the decode of size bytes of text spends from when its caller
// asked for requested: the scope's when it takes the default and a scope
// runs, else own, set to BytesBudget(requested, size). nullptr: no bound.
int64_t* BudgetFor(int64_t requested, size_t size, int64_t& own);

// The error of a decode past its budget: every decoder's "document too
// large" is one (found with As through whatever wraps it), so that whoever
// answers a request answers it 413.
struct DocumentTooLargeError : ErrorImpl {
  explicit DocumentTooLargeError(std::string text) : text(std::move(text)) {}
  std::string Message() const override { return text; }
  std::string text;
};

}  // namespace base
