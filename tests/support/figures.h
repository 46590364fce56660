// Figures a test saw where the network decides the counts: recorded as test
// properties (in the XML report) and printed, so that a run shows them even
// when every bound held.

#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

namespace emu::testing {

template <typename T>
void report(const std::string& name, const T& value) {
  std::ostringstream text;
  text << value;
  ::testing::Test::RecordProperty(name, text.str());
  std::cout << "[  figure  ] " << name << " = " << text.str() << std::endl;
}

}  // namespace emu::testing
