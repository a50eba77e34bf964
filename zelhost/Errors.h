#pragma once

#include <stdexcept>

namespace zel {

// A mistake of the user's: reported as one line, with a non-zero exit.
class UserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command line that does not make sense: exit status 2.
class UsageError : public UserError {
 public:
  using UserError::UserError;
};

}  // namespace zel
