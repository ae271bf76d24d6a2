// Serving cost: decoding the largest embedded script, and one lookup in the table.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "core/asset_serving.h"
#include "core/context.h"

namespace {

// Sorts the timings and takes the element at index size / 2, so an outlier run does not shift the
// result. With an even count that is the upper of the two middle values: 200 runs give index 100.
// `runs` must be at least 1, or the index falls outside the empty vector.
template <typename F>
double median_us(int runs, F&& f) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        f();
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main() {
    const vessa::Context context = vessa::create_context();
    const auto& table = context.assets;
    const vessa::AssetEntry* largest = nullptr;
    size_t largest_size = 0;
    for (const auto& e : table.list()) {
        if (!e.path.ends_with(".js")) continue;
        // Compares decoded sizes, not the stored `data` sizes; on a tie the earlier entry stays.
        size_t n = table.get(e.path)->size();
        if (n > largest_size) largest = &e, largest_size = n;
    }
    // Volatile, so the compiler must carry out each update and cannot drop the measured calls as
    // unused.
    volatile size_t sink = 0;
    double decode = median_us(200, [&] { sink = sink + table.get(largest->path)->size(); });
    // Bytes per microsecond equal MB/s: 300000 bytes in 150 us print as 2000 MB/s.
    std::printf("decode of %.*s (%zu -> %zu bytes): median %.1f us (%.0f MB/s)\n", int(largest->path.size()),
                largest->path.data(), largest->data.size(), largest_size, decode, largest_size / decode);

    // One lookup: the index alone, on a path that is not there (no decoding).
    constexpr int kLookups = 1000000;
    // Times a whole batch, since one lookup is too short for the clock.
    double lookups = median_us(5, [&] {
        for (int i = 0; i < kLookups; ++i) sink = sink + (table.get("/assets/no-such-file.js") ? 1 : 0);
    });
    // Microseconds per batch to nanoseconds per lookup: 25000 us * 1000 / 1000000 is 25 ns.
    std::printf("lookup (miss): %.1f ns each\n", lookups * 1000.0 / kLookups);
    double served =
        median_us(200, [&] { sink = sink + vessa::serve_asset(table, "/index.html").value().bytes.size(); });
    std::printf("serve /index.html (rules + decode): median %.1f us\n", served);
    return 0;
}
