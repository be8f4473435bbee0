// What a test and the fault-injecting low-level driver agree on. The
// library exports Control and Read as the real one does, answers each call
// from "fault_lld.script" in the system root (read at every call, so a test
// may change it while the library is loaded) and appends one line per call
// to "fault_lld.calls" there:
//   Control word=0x<8 hex> handle=<hex> xml_in=<text|null> xml_out=<0|1>
//           in=<hex bytes|null> out=<capacity|null>
//   Read handle=<hex> capacity=<n>
//
// Script lines, "<word in hex> key=value ...": the first line of the call's
// word, or "*", answers it ("read" for Read); a word without a line
// succeeds with an error code 0 reply and writes nothing. Keys:
//   ret=<n>       Control's return value (default 1 when error is 0, else 0)
//   error=<n>     the reply's error code (default 0)
//   noreply=1     no reply at all; badreply=1 a reply that does not parse
//   out=<hex>     bytes written into the output buffer (cut to its capacity);
//                 the size becomes their count
//   size=<n>      the size reported instead
//   xml=<text>    the XML output (the rest of the line)
//   need=<n>      the background-data request: a missing buffer or one below
//                 n bytes gets the size n and error 32773, a larger one n
//                 fill bytes
//
// Read answers from "read" lines: the n-th Read of the record (counted from
// its start) answers the n-th read line, the last line the later ones.
// Without a read line it fails with error 32778. Keys:
//   ret=<n>, error=<n>, noreply=1, badreply=1   as for Control
//   size=<n>      the byte count reported (default the capacity); that many
//                 fill bytes are written, at most the capacity
//   fill=<n>      the byte written (default the read's number from 1, and
//                 0xB5 for background data)
//   boundary=<n>  the boundary code (default 1)
//   shrink=<name> the file of mapping <name> is shrunk to nothing before
//                 the buffer is written, as a client could shrink it
//   xml=<text>    the metadata document of a successful read
#pragma once

namespace fault_lld {

inline constexpr char kScriptFile[] = "fault_lld.script";
inline constexpr char kCallsFile[] = "fault_lld.calls";
inline constexpr char kLibraryFile[] = "libfault_lld.so";
// The same without the Read export.
inline constexpr char kNoReadLibraryFile[] = "libfault_lld_no_read.so";

}  // namespace fault_lld
