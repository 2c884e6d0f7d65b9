// The thread pool that XNNPACK computes on: our own implementation of the
// pthreadpool interface it calls (pthreadpool.h), linked in place of the
// library's. The library's pool spins for milliseconds after every layer
// waiting for the next, and waits for helpers that the system has not run
// yet; beside the engine's other solutions and the user's programs, that
// made a frame take a second. Here the calling thread takes work from the
// same queue as the helpers and never waits for a helper that has not
// started, helpers join and leave a loop without a lock, and spin only
// briefly between layers before they sleep.
#include <pthreadpool.h>
#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/common/errors.h"
#include "lib/common/thread_name.h"
#include "lib/vision/tflite_net.h"

namespace {

// How long a helper looks for the next layer's work before it sleeps.
constexpr auto SPIN = std::chrono::microseconds(50);

// One parallel loop: items [0, count) handed out in chunks.
struct Job {
  void (*run)(const void* loop, size_t item) = nullptr;
  const void* loop = nullptr;
  size_t count = 0;
  size_t chunk = 1;
  uint32_t flags = 0;
};

// Flush-to-zero and denormals-are-zero for the loops that ask for them.
class Denormals {
 public:
  explicit Denormals(uint32_t flags) : on_(flags & PTHREADPOOL_FLAG_DISABLE_DENORMALS) {
    if (on_) {
      saved_ = _mm_getcsr();
      _mm_setcsr(saved_ | 0x8040);  // FTZ and DAZ
    }
  }
  ~Denormals() {
    if (on_) _mm_setcsr(saved_);
  }

 private:
  bool on_;
  unsigned saved_ = 0;
};

// The loop's state in one word, so that a helper joins a loop only while it
// is open and the caller knows when the last one has left, without a lock:
// bit 0 open, bits 1-31 helpers inside, bits 32-63 the loop's number.
constexpr uint64_t OPEN = 1, HELPER = 2, LOOP = uint64_t{1} << 32;
constexpr uint64_t INSIDE = LOOP - HELPER;

}  // namespace

struct pthreadpool {
  explicit pthreadpool(size_t threads) {
    try {
      for (size_t i = 1; i < threads; ++i) {
        helpers.emplace_back([this, i] {
          corvane::name_this_thread("compute " + std::to_string(i));
          helper();
        });
      }
    } catch (...) {
      // The helpers started so far end before the pool is given up.
      end();
      throw;
    }
  }
  ~pthreadpool() { end(); }

  void end() {
    stop.store(true);
    {
      std::lock_guard<std::mutex> lock(mu);
      state.fetch_add(LOOP);
    }
    wake.notify_all();
    for (std::thread& t : helpers) t.join();
  }

  size_t threads() const { return helpers.size() + 1; }

  // Items are taken in chunks: one shared counter bumped per tile (XNNPACK
  // cuts a layer into thousands) cost more than the tiles on four cores.
  // A few chunks per thread still even out a helper that starts late.
  void work() {
    Denormals denormals(job.flags);
    const size_t count = job.count, chunk = job.chunk;
    for (size_t i = next.fetch_add(chunk, std::memory_order_relaxed); i < count;
         i = next.fetch_add(chunk, std::memory_order_relaxed))
      for (const size_t end = std::min(count, i + chunk); i < end; ++i) job.run(job.loop, i);
  }

  // Runs a job on the caller and whichever helpers join while items are left.
  // The caller holds `callers`: one loop at a time per pool.
  void run(const Job& j) {
    // Closed with nobody inside (the last run waited for that): the job is ours to write.
    job = j;
    job.chunk = std::max<size_t>(1, j.count / (threads() * 8));
    next.store(0, std::memory_order_relaxed);
    yield.store(false, std::memory_order_relaxed);
    const uint64_t loop = (state.load(std::memory_order_relaxed) & ~(LOOP - 1)) + LOOP;
    state.store(loop | OPEN);  // publishes the job to helpers that join
    if (sleepers.load() > 0) {
      { std::lock_guard<std::mutex> lock(mu); }  // a helper between its check and its wait gets the wake
      wake.notify_all();
    }
    work();
    state.fetch_and(~OPEN);  // helpers that come later find nothing to do
    // Whoever is inside is working on its last chunk: wait for it briefly by spinning.
    for (unsigned spins = 0; state.load(std::memory_order_acquire) & INSIDE; ++spins) {
      if (spins < 4096)
        _mm_pause();
      else
        std::this_thread::yield();
    }
    yield.store(j.flags & PTHREADPOOL_FLAG_YIELD_WORKERS, std::memory_order_relaxed);
  }

  void helper() {
    uint64_t seen = 0;  // the state's first value: a late start still sees every change since
    while (true) {
      uint64_t s = state.load(std::memory_order_acquire);
      if ((s & ~(LOOP - 1)) == seen) {
        const auto until = std::chrono::steady_clock::now() + SPIN;
        for (unsigned spins = 0; (s & ~(LOOP - 1)) == seen; s = state.load(std::memory_order_acquire), ++spins) {
          if (yield.load(std::memory_order_relaxed) || (spins % 64 == 63 && std::chrono::steady_clock::now() > until)) {
            std::unique_lock<std::mutex> lock(mu);
            ++sleepers;
            wake.wait(lock, [&] { return (state.load() & ~(LOOP - 1)) != seen || stop.load(); });
            --sleepers;
            s = state.load(std::memory_order_acquire);
            break;
          }
          _mm_pause();
        }
      }
      if (stop.load()) return;
      // Join only the loop that is open now; the job was published with it.
      while ((s & OPEN) && !state.compare_exchange_weak(s, s + HELPER, std::memory_order_acquire)) {
      }
      seen = s & ~(LOOP - 1);
      if (!(s & OPEN)) continue;
      work();
      state.fetch_sub(HELPER, std::memory_order_release);
    }
  }

  std::vector<std::thread> helpers;
  std::mutex callers;
  std::mutex mu;
  std::condition_variable wake;
  alignas(64) std::atomic<uint64_t> state{0};  // polled by idle helpers
  alignas(64) std::atomic<size_t> next{0};     // bumped by working threads
  alignas(64) Job job;
  std::atomic<bool> stop{false};
  std::atomic<bool> yield{false};  // the last loop asked the helpers to sleep at once
  std::atomic<int> sleepers{0};
};

namespace {

// Set while the calling thread's network runs faster without the helpers.
// Per thread, because solutions that share a pool may run side by side.
thread_local bool solo_here = false;

// Whether a loop runs on the calling thread alone: then it runs as plain
// nested loops, without turning a flat index into coordinates per item.
bool alone(pthreadpool_t pool) { return !pool || pool->helpers.empty() || solo_here; }

// Runs `body(item)` for items [0, count): on the pool, or inline.
template <class Body>
void parallel(pthreadpool_t pool, size_t count, uint32_t flags, const Body& body) {
  if (count == 0) return;
  // A pool busy with another thread's loop (solutions that share it, run
  // side by side) is not waited for: this loop runs on its own caller.
  std::unique_lock<std::mutex> serial;
  if (!alone(pool) && count > 1) serial = std::unique_lock<std::mutex>(pool->callers, std::try_to_lock);
  if (!serial.owns_lock()) {
    Denormals denormals(flags);
    for (size_t i = 0; i < count; ++i) body(i);
    return;
  }
  Job job;
  job.run = [](const void* loop, size_t item) { (*static_cast<const Body*>(loop))(item); };
  job.loop = &body;
  job.count = count;
  job.flags = flags;
  pool->run(job);
}

size_t tiles(size_t range, size_t tile) { return tile == 0 ? 0 : (range + tile - 1) / tile; }


}  // namespace

extern "C" {

pthreadpool_t pthreadpool_create(size_t threads_count) {
  if (threads_count == 0) threads_count = std::max(1u, std::thread::hardware_concurrency());
  try {
    return new pthreadpool(threads_count);
  } catch (const std::exception&) {
    return nullptr;
  }
}

void pthreadpool_destroy(pthreadpool_t threadpool) { delete threadpool; }

size_t pthreadpool_get_threads_count(pthreadpool_t threadpool) { return threadpool ? threadpool->threads() : 1; }

void pthreadpool_parallelize_1d(pthreadpool_t pool, pthreadpool_task_1d_t f, void* ctx, size_t range, uint32_t flags) {
  if (alone(pool)) {
    Denormals denormals(flags);
    for (size_t i = 0; i < range; ++i) f(ctx, i);
    return;
  }
  parallel(pool, range, flags, [&](size_t i) { f(ctx, i); });
}

void pthreadpool_parallelize_1d_tile_1d(pthreadpool_t pool, pthreadpool_task_1d_tile_1d_t f, void* ctx, size_t range,
                                        size_t tile, uint32_t flags) {
  if (alone(pool)) {
    Denormals denormals(flags);
    for (size_t i = 0; i < range; i += tile) f(ctx, i, std::min(tile, range - i));
    return;
  }
  parallel(pool, tiles(range, tile), flags, [&](size_t t) {
    const size_t i = t * tile;
    f(ctx, i, std::min(tile, range - i));
  });
}

void pthreadpool_parallelize_2d(pthreadpool_t pool, pthreadpool_task_2d_t f, void* ctx, size_t range_i, size_t range_j,
                                uint32_t flags) {
  if (alone(pool)) {
    Denormals denormals(flags);
    for (size_t i = 0; i < range_i; ++i)
      for (size_t j = 0; j < range_j; ++j) f(ctx, i, j);
    return;
  }
  parallel(pool, range_i * range_j, flags, [&](size_t t) { f(ctx, t / range_j, t % range_j); });
}

void pthreadpool_parallelize_2d_tile_1d(pthreadpool_t pool, pthreadpool_task_2d_tile_1d_t f, void* ctx, size_t range_i,
                                        size_t range_j, size_t tile_j, uint32_t flags) {
  if (alone(pool)) {
    Denormals denormals(flags);
    for (size_t i = 0; i < range_i; ++i)
      for (size_t j = 0; j < range_j; j += tile_j) f(ctx, i, j, std::min(tile_j, range_j - j));
    return;
  }
  const size_t tj = tiles(range_j, tile_j);
  parallel(pool, range_i * tj, flags, [&](size_t t) {
    const size_t j = t % tj * tile_j;
    f(ctx, t / tj, j, std::min(tile_j, range_j - j));
  });
}

void pthreadpool_parallelize_2d_tile_2d(pthreadpool_t pool, pthreadpool_task_2d_tile_2d_t f, void* ctx, size_t range_i,
                                        size_t range_j, size_t tile_i, size_t tile_j, uint32_t flags) {
  if (alone(pool)) {
    Denormals denormals(flags);
    for (size_t i = 0; i < range_i; i += tile_i)
      for (size_t j = 0; j < range_j; j += tile_j) f(ctx, i, j, std::min(tile_i, range_i - i), std::min(tile_j, range_j - j));
    return;
  }
  const size_t ti = tiles(range_i, tile_i), tj = tiles(range_j, tile_j);
  parallel(pool, ti * tj, flags, [&](size_t t) {
    const size_t i = t / tj * tile_i, j = t % tj * tile_j;
    f(ctx, i, j, std::min(tile_i, range_i - i), std::min(tile_j, range_j - j));
  });
}

void pthreadpool_parallelize_3d(pthreadpool_t pool, pthreadpool_task_3d_t f, void* ctx, size_t range_i, size_t range_j,
                                size_t range_k, uint32_t flags) {
  if (alone(pool)) {
    Denormals denormals(flags);
    for (size_t i = 0; i < range_i; ++i)
      for (size_t j = 0; j < range_j; ++j)
        for (size_t k = 0; k < range_k; ++k) f(ctx, i, j, k);
    return;
  }
  parallel(pool, range_i * range_j * range_k, flags,
           [&](size_t t) { f(ctx, t / (range_j * range_k), t / range_k % range_j, t % range_k); });
}

void pthreadpool_parallelize_3d_tile_2d(pthreadpool_t pool, pthreadpool_task_3d_tile_2d_t f, void* ctx, size_t range_i,
                                        size_t range_j, size_t range_k, size_t tile_j, size_t tile_k, uint32_t flags) {
  if (alone(pool)) {
    Denormals denormals(flags);
    for (size_t i = 0; i < range_i; ++i)
      for (size_t j = 0; j < range_j; j += tile_j)
        for (size_t k = 0; k < range_k; k += tile_k) f(ctx, i, j, k, std::min(tile_j, range_j - j), std::min(tile_k, range_k - k));
    return;
  }
  const size_t tj = tiles(range_j, tile_j), tk = tiles(range_k, tile_k);
  parallel(pool, range_i * tj * tk, flags, [&](size_t t) {
    const size_t j = t / tk % tj * tile_j, k = t % tk * tile_k;
    f(ctx, t / (tj * tk), j, k, std::min(tile_j, range_j - j), std::min(tile_k, range_k - k));
  });
}

void pthreadpool_parallelize_4d(pthreadpool_t pool, pthreadpool_task_4d_t f, void* ctx, size_t range_i, size_t range_j,
                                size_t range_k, size_t range_l, uint32_t flags) {
  if (alone(pool)) {
    Denormals denormals(flags);
    for (size_t i = 0; i < range_i; ++i)
      for (size_t j = 0; j < range_j; ++j)
        for (size_t k = 0; k < range_k; ++k)
          for (size_t l = 0; l < range_l; ++l) f(ctx, i, j, k, l);
    return;
  }
  parallel(pool, range_i * range_j * range_k * range_l, flags, [&](size_t t) {
    f(ctx, t / (range_j * range_k * range_l), t / (range_k * range_l) % range_j, t / range_l % range_k, t % range_l);
  });
}

void pthreadpool_parallelize_4d_tile_2d(pthreadpool_t pool, pthreadpool_task_4d_tile_2d_t f, void* ctx, size_t range_i,
                                        size_t range_j, size_t range_k, size_t range_l, size_t tile_k, size_t tile_l,
                                        uint32_t flags) {
  if (alone(pool)) {
    Denormals denormals(flags);
    for (size_t i = 0; i < range_i; ++i)
      for (size_t j = 0; j < range_j; ++j)
        for (size_t k = 0; k < range_k; k += tile_k)
          for (size_t l = 0; l < range_l; l += tile_l)
            f(ctx, i, j, k, l, std::min(tile_k, range_k - k), std::min(tile_l, range_l - l));
    return;
  }
  const size_t tk = tiles(range_k, tile_k), tl = tiles(range_l, tile_l);
  parallel(pool, range_i * range_j * tk * tl, flags, [&](size_t t) {
    const size_t k = t / tl % tk * tile_k, l = t % tl * tile_l;
    f(ctx, t / (range_j * tk * tl), t / (tk * tl) % range_j, k, l, std::min(tile_k, range_k - k),
      std::min(tile_l, range_l - l));
  });
}

void pthreadpool_parallelize_5d(pthreadpool_t pool, pthreadpool_task_5d_t f, void* ctx, size_t range_i, size_t range_j,
                                size_t range_k, size_t range_l, size_t range_m, uint32_t flags) {
  if (alone(pool)) {
    Denormals denormals(flags);
    for (size_t i = 0; i < range_i; ++i)
      for (size_t j = 0; j < range_j; ++j)
        for (size_t k = 0; k < range_k; ++k)
          for (size_t l = 0; l < range_l; ++l)
            for (size_t m = 0; m < range_m; ++m) f(ctx, i, j, k, l, m);
    return;
  }
  parallel(pool, range_i * range_j * range_k * range_l * range_m, flags, [&](size_t t) {
    const size_t m = t % range_m, l = t / range_m % range_l, k = t / (range_m * range_l) % range_k;
    const size_t j = t / (range_m * range_l * range_k) % range_j, i = t / (range_m * range_l * range_k * range_j);
    f(ctx, i, j, k, l, m);
  });
}

void pthreadpool_parallelize_5d_tile_2d(pthreadpool_t pool, pthreadpool_task_5d_tile_2d_t f, void* ctx, size_t range_i,
                                        size_t range_j, size_t range_k, size_t range_l, size_t range_m, size_t tile_l,
                                        size_t tile_m, uint32_t flags) {
  if (alone(pool)) {
    Denormals denormals(flags);
    for (size_t i = 0; i < range_i; ++i)
      for (size_t j = 0; j < range_j; ++j)
        for (size_t k = 0; k < range_k; ++k)
          for (size_t l = 0; l < range_l; l += tile_l)
            for (size_t m = 0; m < range_m; m += tile_m)
              f(ctx, i, j, k, l, m, std::min(tile_l, range_l - l), std::min(tile_m, range_m - m));
    return;
  }
  const size_t tl = tiles(range_l, tile_l), tm = tiles(range_m, tile_m);
  parallel(pool, range_i * range_j * range_k * tl * tm, flags, [&](size_t t) {
    const size_t m = t % tm * tile_m, l = t / tm % tl * tile_l, k = t / (tm * tl) % range_k;
    const size_t j = t / (tm * tl * range_k) % range_j, i = t / (tm * tl * range_k * range_j);
    f(ctx, i, j, k, l, m, std::min(tile_l, range_l - l), std::min(tile_m, range_m - m));
  });
}

void pthreadpool_parallelize_6d_tile_2d(pthreadpool_t pool, pthreadpool_task_6d_tile_2d_t f, void* ctx, size_t range_i,
                                        size_t range_j, size_t range_k, size_t range_l, size_t range_m, size_t range_n,
                                        size_t tile_m, size_t tile_n, uint32_t flags) {
  if (alone(pool)) {
    Denormals denormals(flags);
    for (size_t i = 0; i < range_i; ++i)
      for (size_t j = 0; j < range_j; ++j)
        for (size_t k = 0; k < range_k; ++k)
          for (size_t l = 0; l < range_l; ++l)
            for (size_t m = 0; m < range_m; m += tile_m)
              for (size_t n = 0; n < range_n; n += tile_n)
                f(ctx, i, j, k, l, m, n, std::min(tile_m, range_m - m), std::min(tile_n, range_n - n));
    return;
  }
  const size_t tm = tiles(range_m, tile_m), tn = tiles(range_n, tile_n);
  parallel(pool, range_i * range_j * range_k * range_l * tm * tn, flags, [&](size_t t) {
    const size_t n = t % tn * tile_n, m = t / tn % tm * tile_m, l = t / (tn * tm) % range_l;
    const size_t k = t / (tn * tm * range_l) % range_k, j = t / (tn * tm * range_l * range_k) % range_j;
    const size_t i = t / (tn * tm * range_l * range_k * range_j);
    f(ctx, i, j, k, l, m, n, std::min(tile_m, range_m - m), std::min(tile_n, range_n - n));
  });
}

}  // extern "C"

namespace corvane::vision {

ComputePool::ComputePool(int threads) : threads_(threads), pool_(nullptr) {
  if (threads < 2) throw ValueError("a compute pool needs at least two threads");
  pool_ = pthreadpool_create(static_cast<size_t>(threads));
  if (!pool_) throw RuntimeError("could not start " + std::to_string(threads - 1) + " compute threads");
}

ComputePool::~ComputePool() { pthreadpool_destroy(static_cast<pthreadpool_t>(pool_)); }

void ComputePool::set_solo_here(bool solo) { solo_here = solo; }

std::shared_ptr<ComputePool> make_compute_pool(int threads) {
  if (threads < 1) throw ValueError("a network needs at least one thread");
  return threads == 1 ? nullptr : std::make_shared<ComputePool>(threads);
}

}  // namespace corvane::vision
