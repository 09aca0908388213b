// 32-bit register values by address, in one sorted array: a model that
// starts with a thousand registers builds them in one allocation instead of
// a tree node each, and its reads search the array.
#pragma once
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace emu {

class RegisterValues {
 public:
  // Registers given more than once keep their last value.
  void assign(std::vector<std::pair<std::uint64_t, std::uint32_t>> values) {
    std::stable_sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    values_.clear();
    values_.reserve(values.size());
    for (const auto& v : values) {
      if (!values_.empty() && values_.back().first == v.first)
        values_.back().second = v.second;
      else
        values_.push_back(v);
    }
  }

  // nullptr for a register never set.
  const std::uint32_t* find(std::uint64_t address) const {
    auto it = lowerBound(address);
    return it != values_.end() && it->first == address ? &it->second : nullptr;
  }

  // The register's value, made 0 first when it was never set.
  std::uint32_t& operator[](std::uint64_t address) {
    auto it = std::lower_bound(values_.begin(), values_.end(), address,
                               [](const auto& v, std::uint64_t a) { return v.first < a; });
    if (it == values_.end() || it->first != address) it = values_.insert(it, {address, 0});
    return it->second;
  }

 private:
  std::vector<std::pair<std::uint64_t, std::uint32_t>>::const_iterator lowerBound(std::uint64_t address) const {
    return std::lower_bound(values_.begin(), values_.end(), address,
                            [](const auto& v, std::uint64_t a) { return v.first < a; });
  }

  std::vector<std::pair<std::uint64_t, std::uint32_t>> values_;
};

}  // namespace emu
