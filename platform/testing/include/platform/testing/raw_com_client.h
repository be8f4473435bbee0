// A client of a local server's endpoint that writes the wire format itself,
// one request at a time, and reads a reply only when the test says so and
// at the pace it says: a client that pipelines requests, leaves replies
// unread or reads them slowly, as the platform's own client never does, for
// the tests of what a server bears from its clients.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/com_marshal.h"
#include "platform/unix_socket.h"

namespace platform::testing {

class RawComClient {
 public:
  // Connects to the endpoint of `clsid` in the root's run folder, as
  // activation does (connect_root_server).
  explicit RawComClient(REFCLSID clsid);

  bool connected() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

  // Each sends one request whole, waiting as long as the server leaves it
  // unread, and gives its call id: 0 when the send failed.
  uint32_t create(REFIID iid);
  uint32_t lock_server(bool lock);
  uint32_t call(uint32_t object, const MarshalMethod& method, std::span<ProxyArgument> arguments);
  bool release(uint32_t object);

  struct Reply {
    uint32_t call = 0;
    std::vector<BYTE> body;
    HRESULT result() const;
    // The object id of a create's reply.
    uint32_t object() const;
    // Hands a call reply's out arguments to `arguments` (as the proxy of
    // `method` does): the call's HRESULT, or RPC_X_BAD_STUB_DATA.
    HRESULT take_call(const MarshalMethod& method, std::span<ProxyArgument> arguments) const;
  };
  // Reads the next reply within `timeout`, at most `piece` bytes at a time
  // with `pause` after each piece, as a slow client does; nothing when the
  // connection ended or the time was up first.
  std::optional<Reply> read_reply(std::chrono::milliseconds timeout, size_t piece = SIZE_MAX,
                                  std::chrono::milliseconds pause = {});

 private:
  uint32_t send(uint16_t kind, uint32_t object, std::span<const BYTE> body);
  // Reads `data` whole by `until`, in pieces as read_reply says.
  bool read(std::span<BYTE> data, std::chrono::steady_clock::time_point until, size_t piece,
            std::chrono::milliseconds pause);

  UniqueFd fd_;
  uint32_t next_call_ = 1;
};

}  // namespace platform::testing
