// What the TWAIN data-source stand-in and its test helper agree on: the
// library's file name, where its settings are, the names of its settings
// and the file of its trace.
//
// Settings are values of HKLM\SOFTWARE\mk900-twain-ds, read when the source
// is asked for its identity and again at each MSG_OPENDS:
//   Backend             REG_SZ    "scanner" (default): pages of the unit
//                                 this copy serves (the instance key named
//                                 by its folder) through its in-process
//                                 client; "pattern": the generated page
//   PageWidth           DWORD     pixels per line; 0 or absent: from the
//   PageLength          DWORD     layout and the resolution
//   Pages               DWORD     images per job (default 1)
//   BedWidth, BedHeight DWORD     the flatbed in 1/1000 inch (11900, 17000)
//   NoDS2               DWORD     1: the identity lacks DF_DS2
//   RefuseEntryPoints   DWORD     1: DAT_ENTRYPOINT answers TWRC_FAILURE
//   RefuseOpen          DWORD     MSG_OPENDS answers TWRC_FAILURE with this
//                                 condition
//   AcceptAny           DWORD     1: capability sets are taken whatever the
//                                 value
//   Units               REG_SZ    "inches" (default): inches accepted;
//                                 "enumeration", "array", "range": inches
//                                 refused, {TWUN_PIXELS, TWUN_CENTIMETERS}
//                                 offered in that container
//   XferMechStuck       DWORD     1: ICAP_XFERMECH reads memory after a set
//                                 to native
//   IndicatorsReadBack  REG_SZ    "true": CAP_INDICATORS reads TRUE; "type":
//                                 it reads as a TWTY_INT16
//   Throw               REG_SZ    "<dg> <dat> <msg> [<cap>]" (numbers): that
//                                 triplet (for DAT_CAPABILITY, of that
//                                 capability) throws a C++ exception
//   Enable              REG_SZ    "FAILURE <condition>" or "CHECKSTATUS":
//                                 the answer to MSG_ENABLEDS
//   EnableTimes         DWORD     how many MSG_ENABLEDS get that answer (0
//                                 or absent: every one)
//   Ready               REG_SZ    how the source reports readiness:
//                                 "thread" (default, from its own thread once
//                                 the page is ready), "enable" (inside
//                                 MSG_ENABLEDS), "callback" (DAT_CALLBACK
//                                 with MSG_INVOKE_CALLBACK), "closereq"
//                                 (MSG_CLOSEDSREQ instead), "never",
//                                 "unknown-first" (first to an unknown Id)
//   TransferFail        REG_SZ    "FAILURE <condition>" or "CANCEL": the
//                                 answer to the memory transfer that reaches
//   TransferFailRow     DWORD     this row
//   ZeroWidth           DWORD     1: the image information says width 0
//   OverReport          DWORD     1: BytesWritten is one above the buffer
//   Feeder              DWORD     1: CAP_FEEDERENABLED allows {FALSE, TRUE}
//   FeederLoaded        DWORD     CAP_FEEDERLOADED's value
//   Trace               DWORD     1: the trace below is written (off by
//                                 default, as the command driver's log is)
// and two subkeys whose value names are capabilities ("0x1101"):
//   Refuse\<cap>        REG_SZ    "<set|get|any> <FAILURE|CHECKSTATUS>
//                                 <condition>"
//   Defaults\<cap>      REG_SZ    "<item type name> <value>", e.g. "FIX32 200"
#pragma once

namespace twain_ds {

inline constexpr char kLibraryFile[] = "libmk900-twain-ds.so";
inline constexpr char kSettingsKey[] = "SOFTWARE\\mk900-twain-ds";
inline constexpr char kRefuseSubkey[] = "Refuse";
inline constexpr char kDefaultsSubkey[] = "Defaults";
// In the root's run folder, while the Trace setting asks for it (it grows
// with every page, by about 127 KB for an A4 page at 600 dpi, and is never
// cut); one line per triplet received and per
// callback sent, fields separated by tabs: the copy's folder name, "call"
// or "callback", the group, data argument type and message in hexadecimal,
// what the triplet carried or answered, and the reply ("<rc>" or
// "<rc>/<condition>", or "throw"); and one line per call into the
// in-process client: the folder name, "client", the call and its result in
// hexadecimal.
inline constexpr char kTraceFile[] = "mk900-twain-ds.log";

}  // namespace twain_ds
