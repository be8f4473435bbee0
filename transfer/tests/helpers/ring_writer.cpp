// Fills blocks of a client's ring from a second process, as the scanner
// service does:
//
//   mk900-ring-writer <ring name> <first block number> <block count>
//
// Works in the root its parent gives it (MK900_ROOT), where the transfer
// library is installed. Prints the last HRESULT; exit 0 when every block was
// filled, 1 when not, 2 for bad arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/com.h"
#include "platform/wide_string.h"
#include "ring_producer.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::puts("usage: mk900-ring-writer <ring name> <first block number> <block count>");
    return 0;
  }
  if (argc != 4) {
    std::fputs("usage: mk900-ring-writer <ring name> <first block number> <block count>\n", stderr);
    return 2;
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  HRESULT hr = S_OK;
  {
    transfer_test::Producer producer;
    hr = transfer_test::attach_producer(platform::to_utf16(argv[1]), producer);
    if (SUCCEEDED(hr)) {
      hr = transfer_test::fill_blocks(producer, static_cast<unsigned>(std::atoi(argv[2])),
                                      static_cast<unsigned>(std::atoi(argv[3])), 3);
    }
  }
  std::printf("0x%08X\n", static_cast<unsigned>(hr));
  CoUninitialize();
  return SUCCEEDED(hr) ? 0 : 1;
}
