/*
 * Runs submitted tasks on a fixed set of threads that share one locked FIFO queue. Enqueue appends
 * and wakes one worker, Work takes from the front and runs the task outside the lock, and Stop
 * sets the stop flag and wakes all workers. A worker that sees the flag returns at once, so Stop
 * followed by Join ends the pool.
 */
#include "client/gamesmainwindow/WorkerPool.h"

#include <exception>

#include "utilitylib/Logger.h"

namespace Browser {

WorkerPool::WorkerPool(size_t workers) {
    m_workers.reserve(workers);
    for (size_t i = 0; i < workers; ++i) {
        // Each worker captures this. The threads start here, after every member is built.
        m_workers.emplace_back([this] { Work(); });
    }
}

WorkerPool::~WorkerPool() {
    Shutdown();
}

bool WorkerPool::Enqueue(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_stopping) {
            return false;
        }
        m_tasks.push_back(std::move(task));
    }
    // Notified after the lock is released, so the woken worker can take the lock at once.
    m_wake.notify_one();
    return true;
}

void WorkerPool::Shutdown() {
    Stop();
    Join();
}

void WorkerPool::Stop() {
    // The dropped tasks are destroyed when this function returns, after the lock is released, so
    // their captured state is destroyed outside it.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
        dropped.swap(m_tasks);
    }
    m_wake.notify_all();
}

void WorkerPool::Join() {
    for (std::thread& worker : m_workers) {
        // Joined threads are no longer joinable, so a second Join, or a second Shutdown, returns
        // at once.
        if (worker.joinable()) {
            worker.join();
        }
    }
}

size_t WorkerPool::QueuedCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_tasks.size();
}

void WorkerPool::Work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            m_wake.wait(guard, [this] { return m_stopping || !m_tasks.empty(); });
            // The flag wins over queued work: a worker returns even if tasks remain, though Stop
            // has already emptied the queue.
            if (m_stopping) {
                return;
            }
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // Catching here keeps a throwing task from leaving the thread function, which would
        // terminate the process.
        try {
            task();
        } catch (const std::exception& error) {
            VESK_LOG(err, "Tolvane", "a pool task failed: {}", error.what());
        } catch (...) {
            VESK_LOG(err, "Tolvane", "a pool task failed");
        }
    }
}

}  // namespace Browser
