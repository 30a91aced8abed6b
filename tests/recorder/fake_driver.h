// The fake driver's own controls (fake_driver.cpp).
#pragma once

#include <cstdint>

struct FakeCall {
  char function[32];
  void* handle;
  uint32_t a, b;    // the call's numeric arguments in order (flags, sizes, mask, mode)
  void* pointer;    // FT_OpenEx's first argument, FT_Write's and FT_Read's buffer
  void* out;        // the out-pointer it was given
  uint8_t bytes[16];  // the first bytes FT_Write was given
};

struct FakeAnswer {
  uint32_t status;
  void* handle;       // what FT_OpenEx writes back
  uint32_t count;     // bytes written or returned, or queued
  uint8_t bytes[16];  // what FT_Read puts into the buffer
};

extern "C" {
typedef void (*fake_set_answer_t)(const FakeAnswer*);
typedef void (*fake_last_call_t)(FakeCall*);
}
