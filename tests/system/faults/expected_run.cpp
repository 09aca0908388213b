/*
 * Derives the expected calls and outcome of a faulted boot by marking positions in the baseline's
 * call list, which is never changed itself. Drops go into one flag per call and extra calls into a
 * map by position, so positions stay valid in whatever order a rule makes its edits. Effects leave
 * a private copy of the outcome at once, while the call names are put together only in finish(),
 * which moves that copy out and so must come last.
 */
#include "expected_run.hpp"

#include <algorithm>

namespace emu::test {

namespace {

// One call undoes one effect: a second matching entry stays, and no match changes nothing.
template <typename T, typename Pred>
void eraseFirst(std::vector<T>& items, Pred pred) {
  if (auto it = std::find_if(items.begin(), items.end(), pred); it != items.end()) items.erase(it);
}

}  // namespace

ExpectedRun::ExpectedRun(const Baseline& baseline, Phase phase)
    : baseline_(baseline),
      phase_(phase),
      calls_(baseline.calls(phase)),
      outcome_(baseline.outcome),
      dropped_(calls_.size(), false) {}

std::optional<std::size_t> ExpectedRun::next(std::size_t position, std::string_view service,
                                             std::initializer_list<std::string_view> stopAt) const {
  for (std::size_t i = position + 1; i < stepEnd(position); ++i) {
    if (calls_[i].service == service) return i;
    if (std::find(stopAt.begin(), stopAt.end(), calls_[i].service) != stopAt.end()) return std::nullopt;
  }
  return std::nullopt;
}

std::size_t ExpectedRun::stepEnd(std::size_t position) const {
  std::size_t end = position + 1;
  while (end < calls_.size() && calls_[end].step == calls_[position].step) ++end;
  return end;
}

void ExpectedRun::drop(std::size_t position) {
  // A second drop of the same call could erase another call's entry with the same handle, id or
  // number.
  if (dropped_.at(position)) return;
  dropped_[position] = true;
  dropEffect(position);
}

void ExpectedRun::dropRange(std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) drop(i);
}

void ExpectedRun::dropEffect(std::size_t position) {
  const SweptCall& c = calls_.at(position);
  // A write or deletion that failed in the baseline left no change, so erasing by handle could hit
  // another call's entry.
  const bool succeeded = c.result == 0;
  if (c.service == svc::kWriteRecord && succeeded) {
    const auto handle = static_cast<std::uint16_t>(c.args[0]);
    eraseFirst(outcome_.changes,
               [&](const ChangeOutcome& x) { return x.kind == SmbiosChangeKind::Write && x.handle == handle; });
  } else if (c.service == svc::kDeleteRecord && succeeded) {
    const auto handle = static_cast<std::uint16_t>(c.args[0]);
    eraseFirst(outcome_.changes,
               [&](const ChangeOutcome& x) { return x.kind == SmbiosChangeKind::Delete && x.handle == handle; });
  } else if (c.service == svc::kReplaceSetupString) {
    eraseFirst(outcome_.strings, [&](const StringOutcome& x) { return x.id == c.args[1]; });
  } else if (c.service == svc::kSetBoardSetting) {
    const auto number = static_cast<std::uint32_t>(c.args[0]);
    eraseFirst(outcome_.settings, [&](const SettingOutcome& x) { return x.number == number; });
  }
}

void ExpectedRun::insertBefore(std::size_t position, std::string_view service) {
  inserted_[position].emplace_back(service);
}

Expectation ExpectedRun::finish(std::string rule, Tolerance tolerance) {
  std::vector<std::string> names;
  // Runs one past the last call to keep insertions at the end: with calls A B C, B dropped and X
  // inserted before 3, the names are A C X.
  for (std::size_t i = 0; i <= calls_.size(); ++i) {
    if (auto it = inserted_.find(i); it != inserted_.end())
      names.insert(names.end(), it->second.begin(), it->second.end());
    if (i < calls_.size() && !dropped_[i]) names.push_back(calls_[i].service);
  }
  (phase_ == Phase::Pei ? outcome_.peiCalls : outcome_.dxeCalls) = std::move(names);
  return Expectation{std::move(rule), std::move(outcome_), std::move(tolerance)};
}

}  // namespace emu::test
