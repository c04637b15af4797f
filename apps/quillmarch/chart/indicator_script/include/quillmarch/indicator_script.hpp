#pragma once
// The custom indicator script's output as the chart consumes it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmarch::indicator_script {

// One plot of the script: a named series with one optional value per bar of the series the
// script ran over.
struct Plot {
  std::string name;
  std::vector<std::optional<double>> values;
  std::uint8_t color = 0;  // 0: automatic by position; 1 to 4: the four plot colours
  friend bool operator==(const Plot&, const Plot&) = default;
};

}  // namespace quillmarch::indicator_script
