// What mk900-scan says of a failed call to the scanner service: a refused
// connection is told as the service's bound on connections, not as a
// number or as a scanner that is not there.
#include <gtest/gtest.h>

#include <string>

#include "hal_client.h"
#include "platform/types.h"

namespace result_text_test {
namespace {

TEST(ResultText, NamesWhatTheServiceSaid) {
  const struct {
    HRESULT hr;
    const char* says;
  } cases[] = {
      {HRESULT_FROM_WIN32(ERROR_REQ_NOT_ACCEP),
       "the scanner service turns the connection away: it serves as many connections as it allows, of this user or "
       "in all; end programs that hold it open and try again (ERROR_REQ_NOT_ACCEP)"},
      {CO_E_SERVER_EXEC_FAILURE, "the scanner service did not start (CO_E_SERVER_EXEC_FAILURE)"},
      {HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "error 0x80070005"},
  };
  for (const auto& c : cases) EXPECT_EQ(scantool::result_text(c.hr), c.says);
}

}  // namespace
}  // namespace result_text_test
