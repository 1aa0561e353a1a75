#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <semaphore>
#include <utility>
#include <vector>

namespace input_hook {

// A bounded first-in first-out channel for one sending thread and one receiving
// thread. Sending never waits: a full channel drops the new record. Receiving waits
// for a record and fails once every sending end is gone and nothing is left.
template <class T>
class Channel {
 public:
  explicit Channel(size_t capacity) : slots_(capacity) {}

  bool try_send(T value) {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) >= slots_.size()) return false;
    slots_[tail % slots_.size()] = std::move(value);
    tail_.store(tail + 1, std::memory_order_release);
    ready_.release();
    return true;
  }

  std::optional<T> recv() {
    ready_.acquire();
    return take();
  }

  // As recv, but nothing at once when no record is waiting.
  std::optional<T> try_recv() {
    if (!ready_.try_acquire()) return std::nullopt;
    return take();
  }

  void add_sender() { senders_.fetch_add(1, std::memory_order_relaxed); }
  // The last sender's leaving wakes the receiver with no record behind it.
  void remove_sender() {
    if (senders_.fetch_sub(1, std::memory_order_acq_rel) == 1) ready_.release();
  }

 private:
  std::optional<T> take() {
    const size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return std::nullopt;
    std::optional<T> value = std::move(slots_[head % slots_.size()]);
    slots_[head % slots_.size()].reset();
    head_.store(head + 1, std::memory_order_release);
    return value;
  }

  std::vector<std::optional<T>> slots_;
  std::atomic<size_t> head_{0};
  std::atomic<size_t> tail_{0};
  std::atomic<int> senders_{0};
  std::counting_semaphore<> ready_{0};
};

// A sending end; copies are further sending ends of the same channel.
template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<Channel<T>> channel) : channel_(std::move(channel)) { channel_->add_sender(); }
  Sender(const Sender& other) : channel_(other.channel_) { channel_->add_sender(); }
  Sender(Sender&& other) noexcept : channel_(std::move(other.channel_)) {}
  Sender& operator=(const Sender&) = delete;
  Sender& operator=(Sender&&) = delete;
  ~Sender() {
    if (channel_) channel_->remove_sender();
  }

  // false when the record was dropped because the channel is full.
  bool try_send(T value) const { return channel_->try_send(std::move(value)); }

 private:
  std::shared_ptr<Channel<T>> channel_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<Channel<T>> channel) : channel_(std::move(channel)) {}
  std::optional<T> recv() { return channel_->recv(); }
  std::optional<T> try_recv() { return channel_->try_recv(); }

 private:
  std::shared_ptr<Channel<T>> channel_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(size_t capacity) {
  auto channel = std::make_shared<Channel<T>>(capacity);
  return {Sender<T>(channel), Receiver<T>(channel)};
}

}  // namespace input_hook
