#pragma once
// What a person at a simulated reader does, the same whatever the family: hold
// a card of a named profile to it (swipe, insert or tap), take it away, key a
// PIN or cancel on its keypad; and what that person sees: the reader's display
// and the lines it printed. The terminal app's card, pin and reader commands
// and the end-to-end scripts drive every family through this one interface.
//
// A card presented before the reader asks for one waits in the slot (as an
// inserted card does) and is read when the reader asks; digits keyed before
// the reader asks for a PIN are kept for that PIN entry. Calls come from any
// thread; a reader answers on its own clock-paced schedule.
//
// Whoever shows what the person sees (the terminal app) is told when it
// changes, instead of looking on a beat: see setChangeObserver.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/mutex.h"
#include "platform/foundation/thread_annotations.h"

namespace sim::cards {

enum class CardEntry { swipe, insert, tap };

class Cardholder {
 public:
  virtual ~Cardholder() = default;

  // False with a reason (unknown profile, a chip entry with a stripe-only
  // profile, an entry the reader has not) when nothing was presented.
  virtual bool presentCard(CardEntry entry, const std::string& profile, std::string& why) = 0;
  virtual void removeCard() = 0;
  virtual void keyPin(const std::string& digits) = 0;
  virtual void cancelPin() = 0;

  // The text the reader shows now ("" when blank) and every line printed so far.
  virtual std::string displayText() const = 0;
  virtual std::vector<std::string> printedLines() const = 0;

  // Called each time the display text changes or a line is printed, after the
  // change, on the thread that made it (the reader's own, or the caller's for
  // a person's act), never under the reader's own lock; it may be called when
  // nothing visible changed. One observer at a time; an empty one: none. Once
  // this returns, the observer it replaced is no longer running or called.
  void setChangeObserver(std::function<void()> observer) EXCLUDES(observerMutex_) {
    platform::MutexLock lock(observerMutex_);
    observer_ = std::move(observer);
  }

 protected:
  // Each family calls this once its display text or printed lines changed,
  // without its own lock.
  void notifyChange() const EXCLUDES(observerMutex_) {
    platform::MutexLock lock(observerMutex_);
    if (observer_) observer_();
  }

 private:
  mutable platform::Mutex observerMutex_;
  std::function<void()> observer_ GUARDED_BY(observerMutex_);
};

}  // namespace sim::cards
