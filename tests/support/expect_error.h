// "Throws Error with this text": the check every test of a failure uses.
#pragma once

#include <exception>

#include <gtest/gtest.h>

#include <string>

#include "common/error.h"

namespace pgdynip {

/// Success when calling f throws Error whose message is exactly text; a failure
/// that says what happened instead otherwise.
template <typename Call>
::testing::AssertionResult throwsError(Call&& f, const std::string& text) {
  try {
    f();
  } catch (const Error& e) {
    if (e.what() == text) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "threw Error \"" << e.what() << "\", not \"" << text << "\"";
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << "threw another exception: " << e.what();
  }
  return ::testing::AssertionFailure() << "threw nothing, expected \"" << text << "\"";
}

}  // namespace pgdynip
