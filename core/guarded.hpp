#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "core/diag.hpp"

// A value behind a mutex that remembers a failure while it was held. An exception
// that unwinds through a held guard may have left the value half changed; later
// takers are told so in the log, and go on with the value as it stands, because one
// failed operation must not take the whole app down with it.
namespace glimmets {

template <class T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    ~Guard() {
      if (owner_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) {
        owner_->poisoned_.store(true);
      }
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    T& value() const { return owner_->value_; }

    // For a condition variable to wait on.
    std::unique_lock<std::mutex>& unique_lock() { return lock_; }

   private:
    friend class Guarded;
    explicit Guard(Guarded& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}

    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  explicit Guarded(std::string name, T value = T{}) : name_(std::move(name)), value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Takes the lock; on a poisoned lock logs "{name} lock was poisoned; continuing".
  Guard lock() {
    Guard guard(*this);
    if (poisoned_.load()) log("{} lock was poisoned; continuing", name_);
    return guard;
  }

  // Takes the lock and says nothing about poisoning.
  Guard lock_quietly() { return Guard(*this); }

  bool poisoned() const { return poisoned_.load(); }

 private:
  std::string name_;
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace glimmets
