/*
 * Tells the loop when the machine gains or loses its network. Windows calls interface_changed and
 * address_changed on threads of its own; they do no more than post a task, and that task probes on
 * the loop and reports only when the answer differs from the last one. The state sits in a
 * shared_ptr, so a task still queued when the watch is gone finds nothing to run.
 */
#include "platform/win32/network_watch_win32.h"

// The socket address types first, then the IP helper API that uses them.
#include <winsock2.h>
#include <ws2ipdef.h>
// after the socket headers
#include <iphlpapi.h>
#include <netioapi.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "platform/win32/error_win32.h"

namespace quorvel::win32 {

// Owned by the watch. A running task holds a second reference, so the state outlives look even if
// the report destroys the watch.
struct NetworkWatch::State {
  Probe probe;
  Post post;
  Report report;
  // Read and written on the loop only.
  shell::NetworkAvailability last = shell::NetworkAvailability::Available;

  // On the loop: look, and report a change of availability (the system notifies for every
  // address and route change, most of which change nothing).
  void look() {
    const auto now = probe();
    if (now == last) return;
    last = now;
    if (report) report(now);
  }
};

namespace {

bool usable_address(const SOCKADDR* address) {
  if (address == nullptr) return false;
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&v4->sin_addr);
    return !(bytes[0] == 169 && bytes[1] == 254);  // link-local: no network answered
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    const unsigned char* bytes = v6->sin6_addr.s6_addr;
    // The range fe80::/10: the mask keeps the top two bits of the second byte, so 0x80 to 0xBF are
    // link-local and 0xC0 is not.
    return !(bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80);
  }
  return false;
}

void CALLBACK interface_changed(PVOID context, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE) {
  try {
    static_cast<NetworkWatch*>(context)->system_changed();
  } catch (...) {
  }
}

void CALLBACK address_changed(PVOID context, PMIB_UNICASTIPADDRESS_ROW, MIB_NOTIFICATION_TYPE) {
  try {
    static_cast<NetworkWatch*>(context)->system_changed();
  } catch (...) {
  }
}

}  // namespace

shell::NetworkAvailability probe_network() {
  constexpr ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                          GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME;
  std::vector<std::uint8_t> buffer(16 * 1024);
  ULONG size = static_cast<ULONG>(buffer.size());
  ULONG result = ERROR_BUFFER_OVERFLOW;
  // On overflow the call sets size to what it needs, and the next round grows the buffer. After
  // three overflows the answer is Available.
  for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    result = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  // Not knowing is no reason to keep a window from trying: a hint only.
  if (result == ERROR_NO_DATA) return shell::NetworkAvailability::Unavailable;
  if (result != NO_ERROR) return shell::NetworkAvailability::Available;
  // The adapter list lies inside buffer and is linked by pointers into it, so buffer must not be
  // resized during the walk.
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK)
      continue;
    for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      // Tentative, duplicate and deprecated addresses do not count.
      if (unicast->DadState == IpDadStatePreferred && usable_address(unicast->Address.lpSockaddr))
        return shell::NetworkAvailability::Available;
    }
  }
  return shell::NetworkAvailability::Unavailable;
}

Result<std::unique_ptr<NetworkWatch>> NetworkWatch::start(Probe probe, Post post, Report report) {
  std::unique_ptr<NetworkWatch> watch(new NetworkWatch());
  watch->state_ = std::make_shared<State>();
  watch->state_->probe = std::move(probe);
  watch->state_->post = std::move(post);
  watch->state_->report = std::move(report);
  // The first probe runs on the caller's thread and is not reported; the FALSE in both
  // registrations asks Windows for no initial notification.
  watch->state_->last = watch->state_->probe();
  if (DWORD error = NotifyIpInterfaceChange(AF_UNSPEC, interface_changed, watch.get(), FALSE,
                                            &watch->interface_notification_);
      error != NO_ERROR)
    return win32_failure("cannot watch the network interfaces", error);
  // On a failure here the watch's destructor cancels the interface registration made above.
  if (DWORD error = NotifyUnicastIpAddressChange(AF_UNSPEC, address_changed, watch.get(), FALSE,
                                                 &watch->address_notification_);
      error != NO_ERROR)
    return win32_failure("cannot watch the network addresses", error);
  return watch;
}

NetworkWatch::~NetworkWatch() {
  // Waits for a callback that is running to return.
  if (interface_notification_ != nullptr) CancelMibChangeNotify2(interface_notification_);
  if (address_notification_ != nullptr) CancelMibChangeNotify2(address_notification_);
}

void NetworkWatch::system_changed() {
  // post has to hand the task to the loop: run in place, it would touch `last` on a system thread.
  std::weak_ptr<State> weak = state_;
  (void)state_->post([weak] {
    if (auto state = weak.lock()) state->look();
  });
}

}  // namespace quorvel::win32
