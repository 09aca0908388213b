// Where the SMBIOS table's remaining records are, by handle and by type, so
// that the edit interface finds a record without walking the table: the
// firmware's fix-up looks one up for every record it reads, deletes or
// writes, and a walk over the table on each would make the fix-up quadratic
// in the table's size.
//
// Only remaining records are indexed; a deleted record leaves both maps.
// Records handed out as they stand (SmbiosTable::appendRaw) may share a
// handle, so a handle maps to every remaining index that carries it and a
// lookup answers the lowest, as a walk in index order would.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

namespace emu {

class SmbiosRecordIndex {
 public:
  void add(std::uint16_t index, std::uint8_t type, std::uint16_t handle) {
    insertSorted(byType_[type], index);
    byHandle_.emplace(handle, index);
    ++size_;
  }

  void remove(std::uint16_t index, std::uint8_t type, std::uint16_t handle) {
    if (auto found = byType_.find(type); found != byType_.end()) {
      auto& ofType = found->second;
      auto at = std::lower_bound(ofType.begin(), ofType.end(), index);
      if (at != ofType.end() && *at == index) ofType.erase(at);
    }
    auto [first, last] = byHandle_.equal_range(handle);
    for (auto it = first; it != last; ++it)
      if (it->second == index) {
        byHandle_.erase(it);
        --size_;
        return;
      }
  }

  // The lowest remaining index with this handle.
  std::optional<std::uint16_t> firstWithHandle(std::uint16_t handle) const {
    auto [first, last] = byHandle_.equal_range(handle);
    if (first == last) return std::nullopt;
    std::uint16_t lowest = first->second;
    for (auto it = std::next(first); it != last; ++it) lowest = std::min(lowest, it->second);
    return lowest;
  }

  // The index of the instance-th (from 1) remaining record of this type.
  std::optional<std::uint16_t> instanceOfType(std::uint8_t type, std::size_t instance) const {
    auto found = byType_.find(type);
    if (instance == 0 || found == byType_.end() || instance > found->second.size()) return std::nullopt;
    return found->second[instance - 1];
  }

  std::size_t countOfType(std::uint8_t type) const {
    auto found = byType_.find(type);
    return found == byType_.end() ? 0 : found->second.size();
  }
  std::size_t size() const { return size_; }

 private:
  // Indexes arrive in increasing order but for a write that changes a
  // record's type.
  static void insertSorted(std::vector<std::uint16_t>& v, std::uint16_t index) {
    if (v.empty() || v.back() < index)
      v.push_back(index);
    else
      v.insert(std::lower_bound(v.begin(), v.end(), index), index);
  }

  // Only the types a table holds: a table is copied with every board.
  std::map<std::uint8_t, std::vector<std::uint16_t>> byType_;
  std::unordered_multimap<std::uint16_t, std::uint16_t> byHandle_;
  std::size_t size_ = 0;
};

}  // namespace emu
