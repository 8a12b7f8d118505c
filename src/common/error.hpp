#pragma once
// The one shape of the launcher's error types. Each says two things about itself:
//
//   std::string player_text() const;  // the sentence the player reads, on the page or in a reply
//   std::string log_text() const;     // the form for a diagnostic line (stderr, a test's failure):
//                                     // may name the kind and carry detail the player never sees
//
// A type with only one text returns it from both. Neither text ever holds a token, a secret or a
// reply's body. Each type states the shape beside its declaration:
//
//   struct LaunchPlanError { ... };
//   static_assert(ReportedError<LaunchPlanError>);
//
// Two kinds of failure are not types of their own and stay what they are:
//  - a plain std::string, the default error of Result<T> and Status<>, where that one text is the
//    whole error: what a page command answers with ({"error": text} on the page wire), what a
//    reader says about bad input. It is both what the player and what the log reads.
//  - an errno (Result<T, int>, Status<int>) from the POSIX helpers in common/posix_file.hpp, turned
//    into text once, by os_error_text, where the caller knows what failed.
#include <concepts>
#include <string>

namespace nuvrek {

template <typename E>
concept ReportedError = requires(const E& error) {
  { error.player_text() } -> std::same_as<std::string>;
  { error.log_text() } -> std::same_as<std::string>;
};

}  // namespace nuvrek
