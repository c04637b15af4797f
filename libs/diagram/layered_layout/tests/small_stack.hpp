#pragma once
// Runs a test body on a thread with a small stack, so that a walk that recursed once per
// node or nesting level overflows and fails the test instead of passing on the large default
// stack.
#include <cstddef>

#include <pthread.h>

#include <gtest/gtest.h>

template <class F>
void run_on_small_stack(std::size_t stack_bytes, F fn) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stack_bytes), 0);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<F*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, &fn), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}
