// The global operator new and delete of a measuring binary: malloc and free, with the bytes
// held counted by their usable size (what the allocator really set aside).
#include "pipeline/allocation_meter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace velmora::pipeline {
namespace {

// Both counters are constant-initialized, so they are ready for allocations made by static
// initializers elsewhere. gPeak only rises until a new meter resets it.
std::atomic<size_t> gHeld{0};
std::atomic<size_t> gPeak{0};

void* Take(size_t size, size_t alignment) {
  // malloc(0) may return null, which would look like a failed allocation.
  if (size == 0) size = 1;
  // The forms without an alignment pass 0 and so use malloc. For aligned_alloc the size is rounded
  // up to a multiple of the alignment: 100 bytes at 64 become 128.
  void* p = alignment <= alignof(std::max_align_t)
                ? std::malloc(size)
                : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  if (!p) return nullptr;
  size_t held =
      gHeld.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
  size_t peak = gPeak.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once this thread has stored its total or
  // another has stored one at least as high.
  while (held > peak && !gPeak.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
  }
  return p;
}

void* TakeOrThrow(size_t size, size_t alignment) {
  void* p = Take(size, alignment);
  if (!p) throw std::bad_alloc();
  return p;
}

void Give(void* p) {
  if (!p) return;
  // The size must be read before the block is freed. It is the same measure that Take added, so
  // the total balances.
  gHeld.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

AllocationMeter::AllocationMeter() : start_(gHeld.load()) { gPeak.store(start_); }

size_t AllocationMeter::PeakGrowth() const {
  size_t peak = gPeak.load();
  // The guard keeps the unsigned subtraction from wrapping round to a huge value.
  return peak > start_ ? peak - start_ : 0;
}

}  // namespace velmora::pipeline

using velmora::pipeline::Give;
using velmora::pipeline::Take;
using velmora::pipeline::TakeOrThrow;

void* operator new(size_t size) { return TakeOrThrow(size, 0); }
void* operator new[](size_t size) { return TakeOrThrow(size, 0); }
void* operator new(size_t size, std::align_val_t a) {
  return TakeOrThrow(size, static_cast<size_t>(a));
}
void* operator new[](size_t size, std::align_val_t a) {
  return TakeOrThrow(size, static_cast<size_t>(a));
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Take(size, 0); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Take(size, 0); }
// free accepts blocks from both malloc and aligned_alloc, so the delete forms can share Give and
// ignore size and alignment.
void operator delete(void* p) noexcept { Give(p); }
void operator delete[](void* p) noexcept { Give(p); }
void operator delete(void* p, size_t) noexcept { Give(p); }
void operator delete[](void* p, size_t) noexcept { Give(p); }
void operator delete(void* p, std::align_val_t) noexcept { Give(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Give(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { Give(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { Give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Give(p); }
