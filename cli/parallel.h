// Runs fn(0) .. fn(count - 1) on up to `jobs` threads. Each index runs exactly once; the
// first exception thrown (in index order) is rethrown after every thread has finished.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

inline void parallel_for(size_t count, unsigned jobs, const std::function<void(size_t)>& fn) {
    std::atomic<size_t> next{0};
    std::vector<std::exception_ptr> errors(count);
    const auto worker = [&] {
        for (size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                fn(i);
            } catch (...) {
                errors[i] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> threads;
    const size_t n = std::min<size_t>(jobs == 0 ? 1 : jobs, count);
    for (size_t t = 1; t < n; ++t) threads.emplace_back(worker);
    worker();
    for (auto& t : threads) t.join();
    for (auto& e : errors)
        if (e) std::rethrow_exception(e);
}
