// Work over a run's files, shared among a few threads where the run is large.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <sched.h>
#include <pthread.h>
#include <vector>

// The threads that a large run's files are shared among: the processors that this
// process may run on, at most four (more add little: reading files then waits on
// the kernel's copies), and one where the run is too small to repay a thread.
inline unsigned threads_for(std::size_t items)
{
    constexpr std::size_t items_worth_a_thread = 64;
    constexpr unsigned most_threads = 4;
    if (items < items_worth_a_thread)
        return 1;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int cpus = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    return static_cast<unsigned>(std::clamp<std::size_t>(
        std::min<std::size_t>(static_cast<std::size_t>(cpus), items / items_worth_a_thread), 1,
        most_threads));
}

// One thread's part in spread_work.
template <typename Work> struct work_share {
    std::atomic<std::size_t> *next;
    std::size_t items;
    Work *work;
    unsigned worker;
};

template <typename Work> void *take_items(void *share_pointer)
{
    const auto *share = static_cast<const work_share<Work> *>(share_pointer);
    for (std::size_t k; (k = share->next->fetch_add(1, std::memory_order_relaxed)) < share->items;)
        (*share->work)(k, share->worker);
    return nullptr;
}

// Calls work(item, worker) for each item in [0, items), worker in [0, threads):
// each thread takes the next item not taken, so that a large file holds up no
// other thread's share. What work writes, it writes to its item's own place (or
// its worker's), so that the run's result is the same on any number of threads.
// A thread that cannot be started leaves its share to the others.
template <typename Work> void spread_work(std::size_t items, unsigned threads, Work work)
{
    std::atomic<std::size_t> next{0};
    std::vector<work_share<Work>> shares(std::max(threads, 1U), {&next, items, &work, 0});
    std::vector<pthread_t> started;
    for (unsigned worker = 1; worker < shares.size(); ++worker) {
        shares[worker].worker = worker;
        pthread_t thread;
        if (pthread_create(&thread, nullptr, take_items<Work>, &shares[worker]) == 0)
            started.push_back(thread);
    }
    take_items<Work>(&shares[0]);
    for (const pthread_t thread : started)
        pthread_join(thread, nullptr);
}
