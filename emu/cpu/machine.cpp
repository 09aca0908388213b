// Machine: construction, the memory map and host access to guest memory.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "emu/coverage/process_coverage.hpp"
#include "emu/cpu/engine_pool.hpp"
#include "emu/cpu/machine_impl.hpp"
#include "emu/hw/bus.hpp"
#include "emu/image/image.hpp"

namespace emu {

using memory_map::kPageSize;

namespace {

// The masks in both helpers need a page size that is a power of two. With 4 KiB pages 0x1234 goes
// down to 0x1000 and up to 0x2000; an aligned value stays as it is in both.
constexpr std::uint64_t pageDown(std::uint64_t v) { return v & ~(kPageSize - 1); }
constexpr std::uint64_t pageUp(std::uint64_t v) { return (v + kPageSize - 1) & ~(kPageSize - 1); }

// Translated bit by bit, so the prot constants need not have the engine's values.
std::uint32_t ucProtection(std::uint32_t p) {
  std::uint32_t out = 0;
  if (p & prot::kRead) out |= UC_PROT_READ;
  if (p & prot::kWrite) out |= UC_PROT_WRITE;
  if (p & prot::kExec) out |= UC_PROT_EXEC;
  return out;
}

}  // namespace

// uc_ is copied out of lease_, so the lease has to be initialised first.
UnicornEngine::UnicornEngine(Mode mode) : mode_(mode), lease_(engine_pool::acquire(mode)), uc_(lease_.uc) {}

// What is still in lease_.kept was claimed by nobody in this machine's lifetime and is unmapped.
// The regions in keep_ stay mapped and go back to the pool with the engine and the handles of the
// hooks added here.
UnicornEngine::~UnicornEngine() {
  dropAllKept();
  engine_pool::release(mode_, uc_, hooks_, std::move(keep_));
}

// Successful handles are recorded in hooks_, which the destructor hands to the pool. A refused
// hook throws and records nothing.
uc_hook UnicornEngine::addHook(int type, void* callback, void* data, std::uint64_t begin, std::uint64_t end) {
  uc_hook h = 0;
  if (uc_err err = uc_hook_add(uc_, &h, type, callback, data, begin, end); err != UC_ERR_OK)
    throw std::runtime_error(fmt::format("unicorn: hook: {}", uc_strerror(err)));
  hooks_.push_back(h);
  return h;
}

// These hooks stay in the engine from one machine to the next, so the owner is replaced on every
// call but the installation happens once. The flag is set last: if install throws, the next call
// tries again.
void UnicornEngine::useLastingHooks(void* owner, const std::function<void(engine_pool::HookSlot*)>& install) {
  engine_pool::HookSlot* slot = lease_.hooks;
  slot->owner = owner;
  if (slot->installed) return;
  install(slot);
  slot->installed = true;
}

// Base, size and permissions must all match exactly. The region leaves the list but stays mapped
// in the engine, so the caller must either keep it again or unmap it.
std::optional<engine_pool::KeptRegion> UnicornEngine::takeKept(std::uint64_t base, std::uint64_t size,
                                                               std::uint32_t perms) {
  auto& kept = lease_.kept;
  auto it = std::find_if(kept.begin(), kept.end(), [&](const engine_pool::KeptRegion& k) {
    return k.base == base && k.size == size && k.perms == perms;
  });
  if (it == kept.end()) return std::nullopt;
  engine_pool::KeptRegion region = std::move(*it);
  kept.erase(it);
  return region;
}

void UnicornEngine::unmap(const engine_pool::KeptRegion& region) {
  // Its translations would otherwise serve whatever is mapped there next.
  if (region.perms & UC_PROT_EXEC) uc_ctl_remove_cache(uc_, region.base, region.base + region.size);
  uc_mem_unmap(uc_, region.base, region.size);
}

// The partition brings the wanted kind to the front in its old order; that front part is moved out
// and then erased. As with takeKept, the regions are still mapped and become the caller's.
std::vector<engine_pool::KeptRegion> UnicornEngine::takeAll(engine_pool::KeptRegion::Kind kind) {
  auto& kept = lease_.kept;
  auto others =
      std::stable_partition(kept.begin(), kept.end(), [&](const engine_pool::KeptRegion& k) { return k.kind == kind; });
  std::vector<engine_pool::KeptRegion> out(std::make_move_iterator(kept.begin()), std::make_move_iterator(others));
  kept.erase(kept.begin(), others);
  return out;
}

// Both ranges are half-open, so a kept region that merely touches the new one survives: 0x1000 to
// 0x3000 does not overlap a range that starts at 0x3000. The test is negated because the predicate
// says what to keep.
void UnicornEngine::dropKept(std::uint64_t base, std::uint64_t size) {
  dropKeptUnless([&](const engine_pool::KeptRegion& k) { return !(base < k.base + k.size && k.base < base + size); });
}

// Erasing yields the next iterator, so the loop advances by itself only past a region that stays.
void UnicornEngine::dropKeptUnless(const std::function<bool(const engine_pool::KeptRegion&)>& wanted) {
  auto& kept = lease_.kept;
  for (auto it = kept.begin(); it != kept.end();) {
    if (wanted(*it)) {
      ++it;
      continue;
    }
    unmap(*it);
    it = kept.erase(it);
  }
}

void UnicornEngine::dropAllKept() {
  dropKeptUnless([](const engine_pool::KeptRegion&) { return false; });
}

// The engine may come with regions of an earlier machine still mapped. The pool claims its slots
// in the initialiser list, the fixed regions claim theirs through takeKept, and kept image runs
// wait for addImageRegion. The engine must be initialised before uc and the pool, which both draw
// on it.
Machine::Impl::Impl(Machine& s, Mode m, EventLog& l, Bus* b)
    : self(s),
      mode(m),
      log(l),
      bus(b),
      engine(m),
      uc(engine.get()),
      disassembler(m == Mode::X64),
      pool(uc, memory_map::kPoolBase, memory_map::kPoolEnd, engine.takeAll(engine_pool::KeptRegion::Kind::PoolSlot)) {
  addFixedRegion(memory_map::kTablesBase, memory_map::kTablesSize, prot::kRead | prot::kWrite, "tables");
  // The whole stub region is int3 until a stub is placed; the sentinel is a
  // hlt that emulation stops in front of. Stubs are placed by writing the
  // host memory behind the region (addTrap), without a write through the
  // engine, which would have to lift the write protection each time.
  stubs = addFixedRegion(
      memory_map::kStubsBase, memory_map::kStubsSize, prot::kRead | prot::kExec, "stubs",
      [](std::uint8_t* bytes) {
        std::memset(bytes, 0xCC, memory_map::kStubsSize);
        bytes[0] = 0xF4;
      },
      true);
  // The stack starts as junk, not zeros: firmware's stack holds what ran
  // before, so a local read before it is written must not look cleared.
  addFixedRegion(memory_map::kStackBase, memory_map::kStackSize, prot::kRead | prot::kWrite, "stack",
                 [](std::uint8_t* bytes) { std::memset(bytes, kUnclearedStackByte, memory_map::kStackSize); });
  // Device windows that the last machine of this engine had and this
  // board's bus does not go now; the others wait for mapDevices.
  std::vector<Window> windows = bus ? bus->windows() : std::vector<Window>{};
  // Only an exact base and size counts as the same window. Without a bus the list is empty and
  // every kept device window goes.
  engine.dropKeptUnless([&](const engine_pool::KeptRegion& k) {
    return k.kind != engine_pool::KeptRegion::Kind::DeviceWindow ||
           std::any_of(windows.begin(), windows.end(),
                       [&](const Window& w) { return w.base == k.base && w.size == k.size; });
  });
  installHooks();
}

// The body runs while the engine member is still alive, so the pool's slots can join its keep list
// before its destructor gives the engine back.
Machine::Impl::~Impl() {
  for (engine_pool::KeptRegion& slot : pool.handBack()) engine.keep(std::move(slot));
  // The placed stubs' translations serve the next machine, which places its
  // stubs in the same order; what this one ran of the rest goes.
  if (stubsSettled) dropUnplacedStubs();
}

// Drops translations from nextStub to the end of the region; those of the stubs placed below it
// stay.
void Machine::Impl::dropUnplacedStubs() {
  uc_ctl_remove_cache(uc, nextStub, memory_map::kStubsBase + memory_map::kStubsSize);
}

// The check comes first, so a refused region leaves the kept ones alone. Overlapping leftovers
// must go before the map call, which the engine refuses over memory already mapped.
void Machine::Impl::addRegion(std::uint64_t base, std::uint64_t size, std::uint32_t protection, std::string name) {
  checkRegion(base, size, name);
  engine.dropKept(base, size);
  if (uc_err err = uc_mem_map(uc, base, size, ucProtection(protection)); err != UC_ERR_OK)
    throw std::invalid_argument(fmt::format("region '{}' at 0x{:x}: {}", name, base, uc_strerror(err)));
  regions.push_back(Region{base, size, std::move(name)});
}

// Maps the image as runs of neighbouring pages with equal protection, each a region of its own for
// the engine and for takeKept. Pages of R, RX, RX, RW make three runs of one, two and one pages.
void Machine::Impl::addImageRegion(std::uint64_t base, std::uint64_t size,
                                   std::span<const std::uint32_t> pageProtection, std::string name,
                                   std::span<const std::uint8_t> bytes) {
  checkRegion(base, size, name);
  if (pageProtection.size() != size / kPageSize || bytes.size() != size)
    throw std::invalid_argument(fmt::format("region '{}': one protection per page and every byte needed", name));
  for (std::size_t first = 0; first < pageProtection.size();) {
    std::size_t end = first + 1;
    while (end < pageProtection.size() && pageProtection[end] == pageProtection[first]) ++end;
    const std::uint64_t at = base + first * kPageSize;
    const std::uint64_t length = (end - first) * kPageSize;
    const std::uint32_t perms = ucProtection(pageProtection[first]);
    const std::span<const std::uint8_t> run = bytes.subspan(first * kPageSize, length);
    std::shared_ptr<HostPages> host;
    if (auto kept = engine.takeKept(at, length, perms); kept && kept->host && kept->keepsTranslations) {
      // The same image again, most of the time: its translated code stays
      // valid as long as the bytes are the same.
      host = std::move(kept->host);
      // The copy goes to host memory without the engine noticing, so changed code needs its
      // translations removed by hand. Equal bytes skip both steps.
      if (!std::equal(run.begin(), run.end(), host->data())) {
        std::copy(run.begin(), run.end(), host->data());
        if (perms & UC_PROT_EXEC) uc_ctl_remove_cache(uc, at, at + length);
      }
    } else {
      // takeKept has already removed this region from the list, so dropKept would not find it and
      // it has to be unmapped here. dropKept then clears regions that overlap the run without
      // matching it.
      if (kept) engine.unmap(*kept);
      engine.dropKept(at, length);
      host = std::make_shared<HostPages>(length);
      std::copy(run.begin(), run.end(), host->data());
      if (uc_err err = uc_mem_map_ptr(uc, at, length, perms, host->data()); err != UC_ERR_OK)
        throw std::invalid_argument(fmt::format("region '{}' at 0x{:x}: {}", name, at, uc_strerror(err)));
    }
    // The entry carries the shared pointer to the host pages, because the engine goes on using
    // that memory for as long as it is mapped.
    engine.keep({engine_pool::KeptRegion::Kind::Image, at, length, perms, std::move(host), true});
    first = end;
  }
  // Recorded as one region, although the engine holds it as several runs, so overlap errors name
  // the whole image.
  regions.push_back(Region{base, size, std::move(name)});
}

// Returns the host memory behind the region, through which the caller can change guest bytes
// without an engine call. A region taken over still holds the last machine's bytes: it is zeroed
// when there is no fill, and a fill has to write every byte itself.
std::uint8_t* Machine::Impl::addFixedRegion(std::uint64_t base, std::uint64_t size, std::uint32_t protection,
                                            std::string name, const std::function<void(std::uint8_t*)>& fill,
                                            bool keepsTranslations) {
  checkRegion(base, size, name);
  const std::uint32_t perms = ucProtection(protection);
  std::shared_ptr<HostPages> host;
  if (auto kept = engine.takeKept(base, size, perms); kept && kept->host) {
    host = std::move(kept->host);
    if (!fill) host->zero();
  } else {
    if (kept) engine.unmap(*kept);
    engine.dropKept(base, size);
    host = std::make_shared<HostPages>(size);
    if (uc_err err = uc_mem_map_ptr(uc, base, size, perms, host->data()); err != UC_ERR_OK)
      throw std::invalid_argument(fmt::format("region '{}' at 0x{:x}: {}", name, base, uc_strerror(err)));
  }
  if (fill) fill(host->data());
  // Taken before the move into the keep list empties host.
  std::uint8_t* bytes = host->data();
  // Executable regions stay out of the direct list, so host writes to them go through uc_mem_write
  // and not past an engine that may have translated their bytes.
  if (!(perms & UC_PROT_EXEC)) direct.push_back(DirectRegion{base, size, bytes});
  engine.keep({engine_pool::KeptRegion::Kind::Fixed, base, size, perms, std::move(host), keepsTranslations});
  regions.push_back(Region{base, size, std::move(name)});
  return bytes;
}

void Machine::Impl::checkRegion(std::uint64_t base, std::uint64_t size, const std::string& name) const {
  if (base % kPageSize || size == 0 || size % kPageSize)
    throw std::invalid_argument(fmt::format("region '{}' at 0x{:x}+0x{:x} is not page-aligned", name, base, size));
  // The base is aligned by now, so this refuses exactly page 0. It stays unmapped to make a
  // guest's null pointer access fault.
  if (base < kPageSize) throw std::invalid_argument(fmt::format("region '{}' would map page 0", name));
  // Half-open ranges again: a region may begin right where another ends.
  for (const Region& r : regions)
    if (base < r.base + r.size && r.base < base + size)
      throw std::invalid_argument(fmt::format("region '{}' at 0x{:x}+0x{:x} overlaps '{}' at 0x{:x}+0x{:x}", name, base,
                                              size, r.name, r.base, r.size));
  if (base >= memory_map::kPoolBase && base < memory_map::kPoolEnd)
    throw std::invalid_argument(fmt::format("region '{}' at 0x{:x} lies in the pool region", name, base));
}

// Impl receives the machine before impl_ is set, so its constructor must not call Machine methods
// that go through impl_.
Machine::Machine(Mode mode, EventLog& log, Bus* bus) : impl_(std::make_unique<Impl>(*this, mode, log, bus)) {}
// Defaulted here, where Impl is a complete type, as std::unique_ptr needs to delete it.
Machine::~Machine() = default;

Mode Machine::mode() const { return impl_->mode; }
EventLog& Machine::log() { return impl_->log; }
Bus* Machine::bus() const { return impl_->bus; }

void Machine::mapRegion(std::uint64_t base, std::uint64_t size, std::uint32_t protection, std::string name) {
  impl_->addRegion(base, size, protection, std::move(name));
}

void Machine::mapDevices() {
  Impl& m = *impl_;
  // Runs once, whether called explicitly or by deviceSpan on the first host access.
  if (m.devicesMapped) return;
  m.devicesMapped = true;
  if (m.bus) m.deviceWindows = m.bus->windows();
  for (const Window& w : m.deviceWindows) {
    // The engine maps whole pages only, so a window is widened to them. With 4 KiB pages, one of
    // 0x400 bytes gets a full page. The rest of that page is ordinary RAM that could carry values
    // over to the next machine, so such a region is mapped afresh and not kept.
    const std::uint64_t base = pageDown(w.base);
    const std::uint64_t size = pageUp(w.base + w.size) - base;
    std::string name = fmt::format("device window 0x{:x}", w.base);
    // The RAM behind a window holds no state of its own: every guest read
    // there gets the device's answer first. So a window that covers whole
    // pages is taken over as the last machine left it, and left for the next.
    const bool wholePages = base == w.base && size == w.size;
    constexpr std::uint32_t kPerms = UC_PROT_READ | UC_PROT_WRITE;
    if (wholePages && m.engine.takeKept(base, size, kPerms)) {
      m.checkRegion(base, size, name);
      // The engine has the mapping already; the entry is still needed so that checkRegion sees
      // later overlaps.
      m.regions.push_back(Impl::Region{base, size, std::move(name)});
    } else {
      m.addRegion(base, size, prot::kRead | prot::kWrite, std::move(name));
    }
    // The host pointer is null because the engine itself allocated this RAM.
    if (wholePages) m.engine.keep({engine_pool::KeptRegion::Kind::DeviceWindow, base, size, kPerms, nullptr});
  }
  // Windows from the pool's end on are the engine's lasting hook's
  // (installHooks). Below it, one hook over the span of all such windows
  // rather than one per window: the engine walks its list of memory hooks
  // on every guest load and store. An access in the span but in no window
  // is RAM of no device, or faults.
  std::optional<std::uint64_t> first;
  // Inclusive, as the engine expects the end of a hook range. Windows of 0x100 bytes at 0x1000 and
  // 0x3000 give a span from 0x1000 to 0x30FF.
  std::uint64_t last = 0;
  for (const Window& w : m.deviceWindows) {
    // A window that starts below the pool's end and crosses it is clipped in the span, and its
    // upper part is left to the lasting hook.
    if (w.base >= memory_map::kPoolEnd) continue;
    first = std::min(first.value_or(w.base), w.base);
    last = std::max(last, std::min(w.base + w.size, memory_map::kPoolEnd) - 1);
  }
  if (first) {
    // The plus sign turns the lambda into a plain function pointer, which the cast needs. The
    // callback finds its Impl through the data argument.
    m.engine.addHook(UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                     reinterpret_cast<void*>(
                         +[](uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                             void* data) { static_cast<Impl*>(data)->onWindowAccess(type, address, size, value); }),
                     &m, *first, last);
  }
  // Windows of the last machine that this one does not have.
  m.engine.dropKeptUnless(
      [](const engine_pool::KeptRegion& k) { return k.kind != engine_pool::KeptRegion::Kind::DeviceWindow; });
}

void Machine::mapImage(const LoadedImage& image) {
  Impl& m = *impl_;
  std::uint64_t end = image.loadAddress + image.memory.size();
  // A section may reach past the loaded bytes, and its pages have to be mapped too.
  for (const ImageSection& s : image.sections) end = std::max(end, s.address + s.size);
  const std::uint64_t base = pageDown(image.loadAddress);
  const std::uint64_t size = pageUp(end) - base;
  const std::string name = image.path.stem().string();

  // Headers and gaps read-only; each page gets what its sections allow.
  std::vector<std::uint32_t> pages(size / kPageSize, prot::kRead);
  for (const ImageSection& s : image.sections) {
    // Without this, an empty section in the middle of a page would still add its permissions to
    // that page: at 0x1800 the loop below would start at 0x1000 and run once.
    if (s.size == 0) continue;
    std::uint32_t p = prot::kRead;
    if (s.write) p |= prot::kWrite;
    if (s.execute) p |= prot::kExec;
    for (std::uint64_t a = pageDown(s.address); a < s.address + s.size; a += kPageSize)
      pages[(a - base) / kPageSize] |= p;
  }
  // Starts as zeros, so gaps and section parts beyond the loaded bytes read as 0. The image begins
  // at loadAddress - base, which is above 0 when it is not loaded on a page boundary.
  std::vector<std::uint8_t> bytes(size);
  std::copy(image.memory.begin(), image.memory.end(),
            bytes.begin() + static_cast<std::ptrdiff_t>(image.loadAddress - base));
  m.addImageRegion(base, size, pages, fmt::format("image {}", name), bytes);

  // With coverage on (BOARDFW_COVERAGE, boardemu boot --coverage) the
  // machine counts the blocks it runs in each of its images.
  if (coverage::BlockHits* hits = coverage::processCoverage()) {
    // One recorder serves all images, so it is created and registered as an observer with the
    // first.
    if (!m.coverage) {
      m.coverage = std::make_unique<coverage::ImageRecorder>(*hits);
      addBlockObserver(*m.coverage);
    }
    m.coverage->addImage(image);
  }

  Impl::ImageRange range{name, base, size, {}};
  // Turns the table round for lookup by address. When two names share an address, emplace keeps
  // the one met first.
  for (const auto& [symbol, address] : image.symbols) range.symbols.emplace(address, symbol);
  m.images.push_back(std::move(range));
}

std::string Machine::ownerOf(std::uint64_t address) const {
  for (const Impl::ImageRange& r : impl_->images)
    if (address >= r.base && address - r.base < r.size) return r.name;
  return {};
}

std::string Machine::describe(std::uint64_t address) const {
  for (const Impl::ImageRange& r : impl_->images) {
    if (address < r.base || address - r.base >= r.size) continue;
    // Finds the first symbol beyond the address; the one before it is the nearest at or below.
    // With symbols at 0x1000 and 0x1040, address 0x1052 becomes the second one's name and +0x12.
    auto it = r.symbols.upper_bound(address);
    // No symbol lies at or below the address, so the offset counts from the image base.
    if (it == r.symbols.begin()) return fmt::format("{}+0x{:x}", r.name, address - r.base);
    --it;
    if (address == it->first) return fmt::format("{}!{}", r.name, it->second);
    return fmt::format("{}!{}+0x{:x}", r.name, it->second, address - it->first);
  }
  if (std::string trap = trapName(address); !trap.empty()) return fmt::format("stub {}", trap);
  return fmt::format("0x{:x}", address);
}

std::string Machine::instructionAt(std::uint64_t address) { return impl_->instructionText(address); }

// Hands out addresses upwards and takes none back. With alignment 16, a next free address of
// 0x1008 yields 0x1010. The bytes are zero because the constructor adds the tables region without
// a fill.
std::uint64_t Machine::allocateTable(std::uint64_t size, std::uint64_t align) {
  Impl& m = *impl_;
  if (align == 0 || (align & (align - 1))) throw std::invalid_argument("table alignment must be a power of two");
  const std::uint64_t address = (m.tableNext + align - 1) & ~(align - 1);
  if (address + size > memory_map::kTablesBase + memory_map::kTablesSize)
    throw std::runtime_error(fmt::format("tables region exhausted ({} bytes wanted)", size));
  // Moved only after the size check, so a refused request uses up nothing.
  m.tableNext = address + size;
  return address;
}

bool Machine::isMapped(std::uint64_t address) const {
  // Released pool slots stay mapped in the engine, for nothing.
  if (impl_->pool.covers(address, 1)) return impl_->pool.live(address, 1);
  std::uint8_t byte;
  return uc_mem_read(impl_->uc, address, &byte, 1) == UC_ERR_OK;
}

// The question itself maps the device windows if that has not happened yet.
bool Machine::isDeviceAddress(std::uint64_t address) const { return impl_->deviceSpan(address, 1) != 0; }

// ---- host access ------------------------------------------------------------

// Bytes from `address` on, at most `left`, that stay inside one device window
// (0 when `address` is not in a window).
std::size_t Machine::Impl::deviceSpan(std::uint64_t address, std::size_t left) {
  if (!devicesMapped) self.mapDevices();
  // For a window of 0x100 bytes at 0x1000, address 0x10F0 with 0x40 bytes left gives 0x10, the
  // distance to the window's end.
  for (const Window& w : deviceWindows)
    if (address >= w.base && address - w.base < w.size) return std::min<std::uint64_t>(left, w.base + w.size - address);
  return 0;
}

// Returns null when the engine has to do the access. A pool address that is not live throws
// instead: released slots stay mapped in the engine, which would let the access through. The text
// in what becomes part of the report.
std::uint8_t* Machine::Impl::directBytes(std::uint64_t address, std::size_t size, const char* what) {
  if (pool.covers(address, size)) {
    std::uint8_t* bytes = pool.liveBytes(address, size);
    if (bytes == nullptr)
      throw GuestFault(makeReport(FaultKind::HostAccess, address, static_cast<unsigned>(size), what));
    return bytes;
  }
  // The whole span must fit in one region. Comparing offsets and remainders avoids sums that could
  // wrap around.
  for (const DirectRegion& r : direct)
    if (address >= r.base && address - r.base < r.size && size <= r.size - (address - r.base))
      return r.host + (address - r.base);
  return nullptr;
}

// Splits the range into device pieces and plain pieces. With 4 KiB pages, 0x20 plain bytes at
// 0x1FF0 are read as two pieces of 0x10. When a later piece faults, the earlier ones are already
// in out and their device reads have happened.
void Machine::Impl::readInto(std::uint64_t address, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::uint64_t a = address + done;
    // Asked before the page limit applies, so a piece inside a window stays one bus access even
    // across pages.
    if (const std::size_t n = deviceSpan(a, out.size() - done)) {
      bus->readBytes(a, out.subspan(done, n));
      done += n;
      continue;
    }
    // Plain memory up to the next page, where a device window may begin.
    const std::size_t n = std::min<std::size_t>(out.size() - done, pageDown(a) + kPageSize - a);
    if (const std::uint8_t* bytes = directBytes(a, n, "host read")) {
      std::memcpy(out.data() + done, bytes, n);
    } else if (uc_mem_read(uc, a, out.data() + done, n) != UC_ERR_OK) {
      throw GuestFault(makeReport(FaultKind::HostAccess, a, static_cast<unsigned>(n), "host read"));
    }
    done += n;
  }
}

std::vector<std::uint8_t> Machine::read(std::uint64_t address, std::size_t size) {
  std::vector<std::uint8_t> out(size);
  impl_->readInto(address, out);
  return out;
}

void Machine::write(std::uint64_t address, std::span<const std::uint8_t> bytes) {
  Impl& m = *impl_;
  // The same walk as readInto. Pieces written before a fault stay written.
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::uint64_t a = address + done;
    if (const std::size_t n = m.deviceSpan(a, bytes.size() - done)) {
      m.bus->writeBytes(a, bytes.subspan(done, n));
      done += n;
      continue;
    }
    const std::size_t n = std::min<std::size_t>(bytes.size() - done, pageDown(a) + kPageSize - a);
    if (std::uint8_t* host = m.directBytes(a, n, "host write")) {
      std::memcpy(host, bytes.data() + done, n);
    } else if (uc_mem_write(m.uc, a, bytes.data() + done, n) != UC_ERR_OK) {
      throw GuestFault(m.makeReport(FaultKind::HostAccess, a, static_cast<unsigned>(n), "host write"));
    }
    done += n;
  }
}

// Scalars go through a buffer on the stack: services read their arguments
// and the guest's structures a few bytes at a time, on every call.
template <typename T>
T Machine::Impl::readScalar(std::uint64_t address) {
  // Guest memory is little-endian and the shifts do not depend on the host's byte order: bytes 34
  // 12 become 0x1234.
  std::uint8_t b[sizeof(T)];
  readInto(address, b);
  T v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(b[i]) << (8 * i));
  return v;
}

template <typename T>
void Machine::Impl::writeScalar(std::uint64_t address, T value) {
  std::uint8_t b[sizeof(T)];
  for (std::size_t i = 0; i < sizeof(T); ++i)
    b[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
  // Written in one call, so a value inside a device window reaches the bus as a single access of
  // its own width.
  self.write(address, b);
}

std::uint8_t Machine::read8(std::uint64_t a) { return impl_->readScalar<std::uint8_t>(a); }
std::uint16_t Machine::read16(std::uint64_t a) { return impl_->readScalar<std::uint16_t>(a); }
std::uint32_t Machine::read32(std::uint64_t a) { return impl_->readScalar<std::uint32_t>(a); }
std::uint64_t Machine::read64(std::uint64_t a) { return impl_->readScalar<std::uint64_t>(a); }
// A 32-bit pointer comes back zero-extended; writePointer drops the upper half in that mode.
std::uint64_t Machine::readPointer(std::uint64_t a) { return is64() ? read64(a) : read32(a); }
void Machine::write8(std::uint64_t a, std::uint8_t v) { impl_->writeScalar(a, v); }
void Machine::write16(std::uint64_t a, std::uint16_t v) { impl_->writeScalar(a, v); }
void Machine::write32(std::uint64_t a, std::uint32_t v) { impl_->writeScalar(a, v); }
void Machine::write64(std::uint64_t a, std::uint64_t v) { impl_->writeScalar(a, v); }
void Machine::writePointer(std::uint64_t a, std::uint64_t v) {
  if (is64())
    write64(a, v);
  else
    write32(a, static_cast<std::uint32_t>(v));
}

// Reads one byte at a time so that nothing behind the terminator is touched: a string may end
// right before an unmapped guard page. Without a terminator the result is cut at maxChars, with no
// error.
std::string Machine::readAscii(std::uint64_t address, std::size_t maxChars) {
  std::string out;
  for (std::size_t i = 0; i < maxChars; ++i) {
    const char c = static_cast<char>(read8(address + i));
    if (c == '\0') break;
    out += c;
  }
  return out;
}

std::u16string Machine::readUcs2(std::uint64_t address, std::size_t maxChars) {
  std::u16string out;
  for (std::size_t i = 0; i < maxChars; ++i) {
    // Each character takes two bytes, so maxChars covers twice as many bytes here as in readAscii.
    const char16_t c = read16(address + 2 * i);
    if (c == u'\0') break;
    out += c;
  }
  return out;
}

// ---- processor state ------------------------------------------------------

void Machine::setIdtBase(std::uint64_t base, std::uint16_t limit) {
  // The engine takes this register as a structure, and the fields not set below stay 0. The limit
  // is the last valid offset, not the size: the default 0x7FF covers 0x800 bytes.
  uc_x86_mmr idtr{};
  idtr.base = base;
  idtr.limit = limit;
  uc_reg_write(impl_->uc, UC_X86_REG_IDTR, &idtr);
}

std::uint64_t Machine::idtBase() const {
  uc_x86_mmr idtr{};
  uc_reg_read(impl_->uc, UC_X86_REG_IDTR, &idtr);
  return idtr.base;
}

// ---- pool ---------------------------------------------------------------------

std::uint64_t Machine::allocatePool(std::uint64_t size, std::uint32_t memoryType, std::string owner) {
  return impl_->pool.allocate(size, memoryType, std::move(owner));
}

// A bad free is recorded and answered with false, not thrown, so the guest can go on running.
bool Machine::freePool(std::uint64_t address) {
  switch (impl_->pool.release(address)) {
    case GuardedPool::FreeResult::Freed: return true;
    case GuardedPool::FreeResult::AlreadyFreed:
      reportError(fmt::format("FreePool(0x{:x}): buffer freed twice", address));
      return false;
    case GuardedPool::FreeResult::NotAllocated:
      reportError(fmt::format("FreePool(0x{:x}): not a pool buffer", address));
      return false;
  }
  return false;
}

std::optional<PoolBuffer> Machine::poolBuffer(std::uint64_t address) const { return impl_->pool.find(address); }
std::vector<PoolBuffer> Machine::outstandingPool() const { return impl_->pool.outstanding(); }

std::map<std::string, std::vector<PoolBuffer>> Machine::outstandingPoolByOwner() const {
  std::map<std::string, std::vector<PoolBuffer>> out;
  // Indexing copies the owner into the map key; the buffer is moved from only afterwards, inside
  // push_back.
  for (PoolBuffer& b : impl_->pool.outstanding()) out[b.owner].push_back(std::move(b));
  return out;
}

// ---- rule breaks ----------------------------------------------------------------

void Machine::reportError(std::string message) { impl_->errors.push_back(std::move(message)); }
// Refers to the machine's own list, in the order reported: it grows with later errors and must not
// be used after the machine is gone.
const std::vector<std::string>& Machine::errors() const { return impl_->errors; }

}  // namespace emu
