// Benchmarks that measure a cost ratio: they set the counter "ratio", which main prints against its target.
#pragma once

#include <vector>

namespace tvb {

struct ratio {
  const char* label;
  const char* bench;  // the benchmark's name
  double target;      // the most the ratio may be
};

std::vector<ratio>& ratios();

}  // namespace tvb
