// Pairs of benchmarks whose ratio is the measure that counts.
#pragma once

#include <vector>

namespace tvb {

struct ratio {
  const char* label;
  const char* work;
  const char* base;
  double target;
};

std::vector<ratio>& ratios();

}  // namespace tvb
