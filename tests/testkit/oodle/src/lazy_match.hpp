#pragma once
// The test encoders' one step of lazy matching.

#include <cstddef>

namespace testkit::oodle {

// With `best` found at p: p enters the match finder, and when the match
// found one byte later is longer by more than one byte, p goes out as a
// literal and that match is taken instead.
template <class Match, class Insert, class Find>
void take_longer_match_one_later(std::size_t& p, Match& best, Insert&& insert, Find&& find) {
  insert(p);
  const Match next = find(p + 1);
  if (next.len > best.len + 1) {
    ++p;
    best = next;
  }
}

}  // namespace testkit::oodle
