// The system's view of the network for the window shell: a change of any interface or
// unicast address (NotifyIpInterfaceChange, NotifyUnicastIpAddressChange) makes the watch
// look again, on the event loop, and report when availability changed.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "shell/error.h"
#include "shell/window_shell.h"

namespace quorvel::win32 {

// Available when an interface other than loopback is up and has a unicast address that is
// neither link-local nor still being checked for duplicates (GetAdaptersAddresses).
shell::NetworkAvailability probe_network();

class NetworkWatch {
 public:
  using Probe = std::function<shell::NetworkAvailability()>;
  // Runs a task on the event loop (the window shell's post); safe from any thread.
  using Post = std::function<Status(std::function<void()>)>;
  using Report = std::function<void(shell::NetworkAvailability)>;

  // Starts listening. `probe` runs once now for the starting state, then on the loop after
  // each system notification; `report` runs on the loop with each change.
  static Result<std::unique_ptr<NetworkWatch>> start(Probe probe, Post post, Report report);
  // Cancels the notifications; returns once no notification callback is running, and a look
  // already posted then finds the watch gone and does nothing.
  ~NetworkWatch();
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

  // What a system notification does (from any thread): look again on the loop.
  void system_changed();

  struct State;

 private:
  NetworkWatch() = default;
  std::shared_ptr<State> state_;
  HANDLE interface_notification_ = nullptr;
  HANDLE address_notification_ = nullptr;
};

}  // namespace quorvel::win32
