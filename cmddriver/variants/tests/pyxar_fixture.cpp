/*
 * PyxarTest helpers: start an emulated x40 unit with the pattern page, reach the current I/O
 * object as the family's transport, filter logged commands by opcode and optional data type, and
 * add a parsed fault to the model, failing on parse errors.
 */
#include "pyxar_fixture.h"

#include "cmddriver/io_object.h"
#include "devsim/mk900_fault.h"

namespace cmddriver::testing {

void PyxarTest::start_x40() {
  ASSERT_NO_FATAL_FAILURE(start_unit("x40"));
  ASSERT_TRUE(model().set_page(devsim::PageKind::pattern));
}

CUSB_Pyxar& PyxarTest::transport() { return *static_cast<CUSB_Pyxar*>(CIoObject::current()); }

std::vector<devsim::Mk900CommandRecord> PyxarTest::sent(BYTE opcode, int data_type) {
  std::vector<devsim::Mk900CommandRecord> found;
  for (const auto& r : commands()) {
    if (r.opcode() == opcode && (data_type < 0 || r.data_type() == data_type)) found.push_back(r);
  }
  return found;
}

void PyxarTest::fault(const std::string& form) {
  std::string error;
  const auto parsed = devsim::parse_fault(form, error);
  ASSERT_TRUE(parsed) << error;
  model().add_fault(*parsed);
}

}  // namespace cmddriver::testing
