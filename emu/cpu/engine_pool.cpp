#include "emu/cpu/engine_pool.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

namespace emu::engine_pool {

namespace {

// Engines kept per mode; more are closed on release.
constexpr std::size_t kKeptPerMode = 4;

struct Engine {
  uc_engine* uc = nullptr;
  uc_context* pristine = nullptr;  // the processor state right after start-up
  std::vector<KeptRegion> kept;
  std::unique_ptr<HookSlot> hooks = std::make_unique<HookSlot>();
};

void close(Engine& e) {
  if (e.pristine) uc_context_free(e.pristine);
  uc_close(e.uc);
}

// What the pool keeps of an engine while a machine holds it.
struct Lent {
  uc_context* pristine = nullptr;
  std::unique_ptr<HookSlot> hooks;
};

struct Pool {
  std::mutex mutex;
  std::map<Mode, std::vector<Engine>> idle;
  std::map<uc_engine*, Lent> lent;
};

// Never destroyed: a machine may outlive the other statics of the process,
// and the engines go with the process anyway.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

Engine start(Mode mode) {
  Engine e;
  if (uc_err err = uc_open(UC_ARCH_X86, mode == Mode::X64 ? UC_MODE_64 : UC_MODE_32, &e.uc); err != UC_ERR_OK)
    throw std::runtime_error(fmt::format("unicorn: {}", uc_strerror(err)));
  // Saving the context initialises the engine, so the snapshot is the
  // state every machine starts from.
  if (uc_context_alloc(e.uc, &e.pristine) != UC_ERR_OK || uc_context_save(e.uc, e.pristine) != UC_ERR_OK) {
    if (e.pristine) uc_context_free(e.pristine);
    e.pristine = nullptr;
  }
  return e;
}

// `keep` sorted by base: a pool may leave hundreds of slots.
const KeptRegion* keptAs(const uc_mem_region& r, const std::vector<const KeptRegion*>& keep) {
  auto it = std::lower_bound(keep.begin(), keep.end(), r.begin,
                             [](const KeptRegion* k, std::uint64_t base) { return k->base < base; });
  if (it == keep.end() || (*it)->base != r.begin || (*it)->base + (*it)->size != r.end + 1 || (*it)->perms != r.perms)
    return nullptr;
  return *it;
}

bool wipe(uc_engine* uc, uc_context* pristine, std::span<const uc_hook> hooks, const std::vector<KeptRegion>& keep) {
  if (pristine == nullptr) return false;
  for (uc_hook h : hooks)
    if (uc_hook_del(uc, h) != UC_ERR_OK) return false;
  uc_mem_region* regions = nullptr;
  std::uint32_t count = 0;
  if (uc_mem_regions(uc, &regions, &count) != UC_ERR_OK) return false;
  std::vector<uc_mem_region> all(regions, regions + count);
  uc_free(regions);
  std::vector<const KeptRegion*> sorted;
  for (const KeptRegion& k : keep) sorted.push_back(&k);
  std::sort(sorted.begin(), sorted.end(), [](const KeptRegion* a, const KeptRegion* b) { return a->base < b->base; });
  for (const uc_mem_region& r : all) {
    const KeptRegion* kept = keptAs(r, sorted);
    // Code translated from these pages must not run for whatever the next
    // machine puts there: translations outlive an unmap and a change of the
    // host memory behind a page. Only executable pages have any. (Flushing
    // the whole translation cache instead would clear all of its gigabyte
    // of code buffer.)
    if ((r.perms & UC_PROT_EXEC) && !(kept && kept->keepsTranslations) &&
        uc_ctl_remove_cache(uc, r.begin, r.end + 1) != UC_ERR_OK)
      return false;
    if (!kept && uc_mem_unmap(uc, r.begin, r.end - r.begin + 1) != UC_ERR_OK) return false;
  }
  return uc_context_restore(uc, pristine) == UC_ERR_OK;
}

}  // namespace

Lease acquire(Mode mode) {
  Pool& p = pool();
  Engine e;
  {
    std::lock_guard lock(p.mutex);
    auto& idle = p.idle[mode];
    if (!idle.empty()) {
      e = std::move(idle.back());
      idle.pop_back();
    }
  }
  if (e.uc == nullptr) e = start(mode);
  HookSlot* slot = e.hooks.get();
  std::lock_guard lock(p.mutex);
  p.lent[e.uc] = Lent{e.pristine, std::move(e.hooks)};
  return Lease{e.uc, std::move(e.kept), slot};
}

void release(Mode mode, uc_engine* uc, std::span<const uc_hook> hooks, std::vector<KeptRegion> keep) {
  Pool& p = pool();
  Engine e{uc, nullptr, std::move(keep), nullptr};
  {
    std::lock_guard lock(p.mutex);
    auto it = p.lent.find(uc);
    if (it != p.lent.end()) {
      e.pristine = it->second.pristine;
      e.hooks = std::move(it->second.hooks);
      p.lent.erase(it);
    }
  }
  if (e.hooks) e.hooks->owner = nullptr;
  if (!e.hooks || !wipe(uc, e.pristine, hooks, e.kept)) {
    close(e);
    return;
  }
  std::lock_guard lock(p.mutex);
  auto& idle = p.idle[mode];
  if (idle.size() >= kKeptPerMode) {
    close(e);
    return;
  }
  idle.push_back(std::move(e));
}

}  // namespace emu::engine_pool
