// A host of the exact block layout for unit tests of the plug-in's core
// library: fresh zeroed blocks and a fresh controller per test, the board
// emulator reset, and helpers to read frames back from the emulator.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/emulator_api.h"
#include "support/exit_guard.h"
#include "support/frames.h"
#include "contract/headless_menu.h"
#include "shell/controller.h"
#include "shell/globals.h"

class PluginFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.assign(kEngineSize, 0);
    planner_.assign(kPlannerSize, 0);
    view_.assign(kViewSize, 0);
    setup_.assign(kSetupSize, 0);
    Engine = engine_.data();
    MainPlanner = planner_.data();
    MachView = view_.data();
    _setup = setup_.data();
    std::memset(mainWindowObject_, 0, sizeof mainWindowObject_);
    void* handle = &window_;
    std::memcpy(mainWindowObject_ + hf::kMainWindowHandle, &handle, sizeof handle);
    host::store(hf::mainWindow, static_cast<void*>(mainWindowObject_));
    host::store(hf::jogPercentSource, static_cast<void*>(&jogPercentByte_));
    vxemu_reset();
    // A fatal path ends the process with status 0; inside a test that
    // must read as a failure, not a pass. Death tests disarm first.
    exit_guard::arm();
  }
  void TearDown() override {
    exit_guard::disarm();
    if (MyDevice == dev.get()) MyDevice = nullptr;
  }

  // A controller created now, as InitControl creates it (it copies the
  // host's step positions at this moment).
  MyDeviceClass& makeDevice() {
    dev = std::make_unique<MyDeviceClass>();
    MyDevice = dev.get();
    return *dev;
  }
  // The controller with its link opened against the emulator.
  MyDeviceClass& openDevice() {
    MyDeviceClass& d = makeDevice();
    d.PostInitControl();
    return d;
  }

  // Typed host access.
  template <class T>
  T get(HostField<T> f) { return host::load(f); }
  template <class T>
  void set(HostField<T> f, T v) { host::store(f, v); }
  template <class T>
  T get(HostArray<T> a, int k) { return host::load(a, k); }
  template <class T>
  void set(HostArray<T> a, int k, T v) { host::store(a, k, v); }

  // Appends one trajectory block with the given step doubles at blockHead.
  void pushBlock(double x, double y, double z, double a, int32_t line = 0) {
    const int32_t head = host::load(hf::blockHead);
    const double steps[4] = {x, y, z, a};
    for (int k = 0; k < 4; ++k) host::store(hf::moveSteps.at(head, k), steps[k]);
    host::store(hf::blockInfoLine, head, line);
    host::store(hf::blockHead, static_cast<int32_t>((head + 1) & (hf::kRingSize - 1)));
  }

  // The most recent frame the emulator received.
  static std::vector<uint8_t> lastFrame() {
    uint8_t buf[512];
    const size_t n = vxemu_last_frame(buf, sizeof buf);
    return std::vector<uint8_t>(buf, buf + (n < sizeof buf ? n : sizeof buf));
  }
  static std::string callLog() {
    std::string s(1 << 16, '\0');
    const size_t n = vxemu_call_log(&s[0], s.size());
    s.resize(n < s.size() ? n : s.size() - 1);
    return s;
  }
  // Pending records of the controller as bytes.
  std::vector<uint8_t> pending() const {
    return std::vector<uint8_t>(dev->moveBuffer, dev->moveBuffer + dev->moveBufferFill);
  }

  std::unique_ptr<MyDeviceClass> dev;
  unsigned char jogPercentByte_ = 0;
  HeadlessWindow window_;
  unsigned char mainWindowObject_[64];

 private:
  std::vector<unsigned char> engine_, planner_, view_, setup_;
};
