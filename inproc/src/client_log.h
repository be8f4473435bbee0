// The client's log lines (common/log_lines.h).
#pragma once

#include "common/log_lines.h"

namespace inproc {

using common::LevelOn;
using common::LogDataInfo;
using common::LogError;
using common::LogInfo;
using common::LogWarn;
using common::Low32;
using common::StartTrace;
using common::TextOrNull;

}  // namespace inproc
